// Tax benchmarks over the generated portfolios: the lot rows of every wallet (each transaction
// converted at the monthly rate of its date), the capital-gains page of one holder, one net
// "min-tax" plan for 50,000 and the three-strategy comparison, as their requests compute them.
#include <benchmark/benchmark.h>

#include <map>

#include "bench/portfolio_gen.h"
#include "core/common/dates.h"
#include "core/engine/lots.h"
#include "core/engine/planner.h"
#include "core/engine/tax.h"
#include "core/market/fx.h"

namespace corvena::bench {
namespace {

// Monthly rate rows over the generated span for "EURUSD=X" and "EURGBP=X".
std::vector<PriceRow> rateRows(const std::string& ticker) {
  std::vector<PriceRow> rows;
  // Any ticker other than EURUSD=X gets the second base, so a further currency pair would need its
  // own case here.
  double base = ticker == "EURUSD=X" ? 1.1 : 0.85;
  for (int y = 1995; y <= 2024; ++y)
    for (int m = 1; m <= 12; ++m) {
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-01", y, m);
      // The remainder runs from 0 to 6, so the rate swings by at most 5% around its base. For
      // January 1995, 23941 % 7 = 1 gives a factor of 1 - 0.1 / 3, or about 1.0633 for EURUSD=X.
      rows.push_back({date, base * (1 + 0.05 * ((y * 12 + m) % 7 - 3) / 3.0), std::nullopt});
    }
  return rows;
}

std::vector<engine::LotPosition> lotRows(const GeneratedPortfolio& p, const engine::TaxRegime& regime) {
  // A new converter for each call, so no rates kept by it carry over from one iteration to the
  // next.
  market::RateConverter converter(regime.currency, rateRows);
  engine::TickerMap types;
  engine::LotInputs in;
  in.wallets = &p.wallets;
  in.txs = &p.transactions;
  in.settings = &p.overrides;
  in.names = &p.names;
  in.types = &types;
  // The last row is the newest because the generator appends prices in date order. A ticker with
  // no rows yields no price instead of a zero.
  in.lastPrice = [&p](const std::string& t) -> std::optional<PriceRow> {
    auto it = p.prices.find(t);
    if (it == p.prices.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  };
  in.convertAt = [&converter](double amount, const std::string& cur, const std::string& date) {
    return converter.convertAt(amount, cur, date);
  };
  in.missingRatesWarning = [&converter] { return converter.missingWarning(); };
  in.regime = &regime;
  in.today = kGeneratedEndDate;
  return engine::lotPositions(in);
}

void BM_LotRows(benchmark::State& state, PortfolioShape shape, const char* regime) {
  // Fetched before the loop, so generating the portfolio is not timed.
  const GeneratedPortfolio& p = cachedPortfolio(shape);
  size_t rows = 0;
  for (auto _ : state) rows = lotRows(p, engine::regimeById(regime)).size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["transactions"] = static_cast<double>(p.transactions.size());
}

struct TaxFixture {
  std::vector<engine::LotPosition> rows;
  engine::TaxView view;
  engine::TaxSetup setup;
};

// Computes the lots, view and setup once per shape name, as several benchmarks start from them.
// Map entries do not move when others are added, so the returned reference stays valid.
const TaxFixture& taxFixture(const PortfolioShape& shape) {
  static std::map<std::string, TaxFixture> cache;
  auto it = cache.find(shape.name);
  if (it == cache.end()) {
    const GeneratedPortfolio& p = cachedPortfolio(shape);
    const engine::TaxRegime& es = engine::regimeById("ES");
    TaxFixture f;
    f.rows = lotRows(p, es);
    f.view = engine::taxView(f.rows, p.wallets, "", {}, {});
    f.setup = engine::taxSetup(engine::defaultTaxConfig(es), es);
    it = cache.emplace(shape.name, std::move(f)).first;
  }
  return it->second;
}

// The page request after the lots: the holder's view and scope, then every page figure.
void BM_CapitalGainsPage(benchmark::State& state, PortfolioShape shape) {
  const GeneratedPortfolio& p = cachedPortfolio(shape);
  const TaxFixture& f = taxFixture(shape);
  const engine::TaxRegime& es = engine::regimeById("ES");
  for (auto _ : state) {
    // The view is worked out again in each iteration because it is part of the request. The
    // fixture's own view serves only the row counter below.
    engine::TaxView view = engine::taxView(f.rows, p.wallets, "", {}, {});
    // Holds a pointer to the view, which must therefore outlive the page call.
    engine::PageInput in{&view, &es, f.setup, kGeneratedEndDate, std::string("es"), true};
    benchmark::DoNotOptimize(engine::capitalGainsPage(in));
  }
  state.counters["scopeRows"] = static_cast<double>(f.view.scope.size());
}

// The input points at the fixture's scope instead of copying it, so the fixture must outlive the
// input; the static cache sees to that.
engine::PlannerInput planInput(const TaxFixture& f, const char* strategy) {
  engine::PlannerInput in;
  in.lots = &f.view.scope;
  in.target = 50000;
  in.mode = "net";
  in.strategy = strategy;
  in.setup = f.setup;
  in.base = f.view.base;
  in.today = kGeneratedEndDate;
  return in;
}

void BM_NetMinTaxPlan(benchmark::State& state, PortfolioShape shape) {
  const TaxFixture& f = taxFixture(shape);
  engine::PlannerInput in = planInput(f, "min-tax");
  for (auto _ : state) benchmark::DoNotOptimize(engine::withdrawalPlan(in).net);
}

void BM_ThreeStrategies(benchmark::State& state, PortfolioShape shape) {
  const TaxFixture& f = taxFixture(shape);
  // The same input as the single plan's, so the two times can be set side by side.
  engine::PlannerInput in = planInput(f, "min-tax");
  for (auto _ : state) benchmark::DoNotOptimize(engine::compareStrategies(in));
}

// The first argument after the function names the case and the rest are passed on to the function
// after the state. Only the aggregates of the five repetitions are printed.
#define CORVENA_TAX_BENCH(fn, ...) \
  BENCHMARK_CAPTURE(fn, __VA_ARGS__)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

CORVENA_TAX_BENCH(BM_LotRows, typical_es, kTypical, "ES");
CORVENA_TAX_BENCH(BM_LotRows, heavy_es, kHeavy, "ES");
// The same portfolio as the case above under another regime, so a difference in time comes from
// the regime and not from the data.
CORVENA_TAX_BENCH(BM_LotRows, heavy_us, kHeavy, "US");
CORVENA_TAX_BENCH(BM_LotRows, heavy_uk, kHeavy, "UK");
CORVENA_TAX_BENCH(BM_CapitalGainsPage, heavy, kHeavy);
CORVENA_TAX_BENCH(BM_NetMinTaxPlan, heavy, kHeavy);
CORVENA_TAX_BENCH(BM_ThreeStrategies, heavy, kHeavy);

}  // namespace
}  // namespace corvena::bench
