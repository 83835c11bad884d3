// Portfolio engine benchmarks over generated portfolios: the position list, the cash ledger and
// the flow summary of every wallet, and the global money-weighted return, as one request
// computes them. Transactions are handed over newest first, as the database reads them; the
// price memos are warm (filled by the first iteration), as between two writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench/portfolio_gen.h"
#include "core/common/core_lock.h"
#include "core/engine/positions.h"
#include "core/engine/price_source.h"

namespace corvena::bench {
namespace {

struct EngineInput {
  GeneratedPortfolio portfolio;
  std::vector<Transaction> newestFirst;
};

const EngineInput& inputFor(const PortfolioShape& shape) {
  static std::map<std::string, EngineInput> cache;
  auto it = cache.find(shape.name);
  if (it == cache.end()) {
    EngineInput in{generatePortfolio(shape), {}};
    in.newestFirst.assign(in.portfolio.transactions.rbegin(), in.portfolio.transactions.rend());
    it = cache.emplace(shape.name, std::move(in)).first;
  }
  return it->second;
}

void installPrices(const GeneratedPortfolio& p) {
  engine::setPriceSource({[&p](const std::string& ticker) {
                            auto it = p.prices.find(ticker);
                            return it == p.prices.end() ? engine::PriceRows{} : it->second;
                          },
                          [&p] { return p.names; }, [] { return engine::TickerMap{}; }});
}

struct WalletFigures {
  double value = 0;
  std::vector<engine::CashFlow> flows;
};

// Every wallet's positions, cash and flow summary; then the global money-weighted return.
std::optional<double> computeAll(const EngineInput& in, const std::optional<std::string>& asOf, const SpotRates& rates,
                                 size_t* positions) {
  engine::PortfolioView view(in.newestFirst, asOf);
  std::vector<engine::CashFlow> global;
  double held = 0;
  for (const auto& w : in.portfolio.wallets) {
    double f = engine::walletFactor(w.currency, &rates);
    auto list = engine::positionList(view, w.id, in.portfolio.overrides, f);
    *positions += list.size();
    double value = 0, cost = 0;
    for (const auto& p : list) {
      value += p.value;
      cost += p.cost;
    }
    const engine::TxRefs& txs = view.walletTxs(w.id);
    double cash = w.cash ? engine::cashLedger(txs, f).balanceAt(view.refDate()) : 0;
    engine::FlowSummary s = engine::flowSummary(txs, value, cost, view.refDate(), f, w.cash, cash, false);
    benchmark::DoNotOptimize(s.gainTotal);
    global.insert(global.end(), s.flows.begin(), s.flows.end());
    held += value + cash;
  }
  if (held > 0) global.push_back({view.refDate(), held});
  return engine::moneyWeightedReturn(global);
}

void BM_PositionsFlowsAndGlobalReturn(benchmark::State& state, PortfolioShape shape) {
  const EngineInput& in = inputFor(shape);
  CoreLock lock;  // the engine's memos live under the core lock
  installPrices(in.portfolio);
  SpotRates rates;
  std::optional<std::string> asOf = std::string(kGeneratedEndDate);
  size_t positions = 0;
  std::optional<double> cagr;
  for (auto _ : state) {
    positions = 0;
    cagr = computeAll(in, asOf, rates, &positions);
    benchmark::DoNotOptimize(cagr);
  }
  // With CORVENA_BENCH_ANSWERS=DIR the return goes to a file, to compare two builds to the last digit.
  if (const char* dir = std::getenv("CORVENA_BENCH_ANSWERS")) {
    if (FILE* f = std::fopen((std::string(dir) + "/global_return_" + shape.name + ".txt").c_str(), "w")) {
      std::fprintf(f, "%.17g\n", cagr ? *cagr : -1e300);
      std::fclose(f);
    }
  }
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["transactions"] = static_cast<double>(in.newestFirst.size());
  engine::clearPriceSource();
}

void BM_GlobalMoneyWeightedReturn(benchmark::State& state, PortfolioShape shape) {
  const EngineInput& in = inputFor(shape);
  CoreLock lock;  // the engine's memos live under the core lock
  installPrices(in.portfolio);
  SpotRates rates;
  engine::PortfolioView view(in.newestFirst, std::string(kGeneratedEndDate));
  std::vector<engine::CashFlow> global;
  for (const auto& w : in.portfolio.wallets) {
    auto flows =
        engine::flowList(view.walletTxs(w.id), 0, view.refDate(), engine::walletFactor(w.currency, &rates), w.cash);
    global.insert(global.end(), flows.begin(), flows.end());
  }
  global.push_back({view.refDate(), 1e6});
  for (auto _ : state) benchmark::DoNotOptimize(engine::moneyWeightedReturn(global));
  state.counters["flows"] = static_cast<double>(global.size());
  engine::clearPriceSource();
}

BENCHMARK_CAPTURE(BM_PositionsFlowsAndGlobalReturn, typical, kTypical)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PositionsFlowsAndGlobalReturn, heavy, kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_GlobalMoneyWeightedReturn, heavy, kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvena::bench
