// Request latency of the analysis screen's routes on the generated heavy portfolio, through
// atenderLocal as the interface calls them: GET /api/analytics and GET /api/analysis for the
// whole history ("Todo"; the difference is what the analysis figures add), and one explorer
// table grouped by holder → wallet → position with ten measures, two of them period measures,
// and one by wallet → open purchase; and the year-back walks of GET /api/period-returns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "bench/portfolio_gen.h"
#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/json.h"
#include "core/common/log.h"
#include "core/db/byte_store.h"
#include "core/db/db.h"

namespace corvena {
namespace {

// A Local API over a memory store holding the shape's portfolio as the local user's.
void startWith(const bench::PortfolioShape& shape) {
  setLogQuiet(true);
  api::resetApiLocal();
  CoreOptions options;
  options.clock = std::make_shared<ManualClock>(*msFromIso(std::string(bench::kGeneratedEndDate) + "T12:00:00.000Z"));
  options.seedPaths = std::vector<std::string>();
  options.byteStore = [](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(); };
  if (!api::arrancarApiLocal(std::move(options)).ok()) std::abort();
  CoreLock lock;
  bench::GeneratedPortfolio portfolio = bench::generatePortfolio(shape);
  for (auto& w : portfolio.wallets) w.userId = api::localUser();
  bench::writePortfolio(portfolio);
}

void stop() { api::resetApiLocal(); }

// With CORVENA_BENCH_ANSWERS=DIR the first answer goes to DIR/NAME.json (to compare two builds'
// answers byte for byte after a change made for speed).
void run(benchmark::State& state, const std::string& url, const api::FetchOptions& options = {},
         const std::string& name = {}) {
  if (const char* dir = std::getenv("CORVENA_BENCH_ANSWERS"); dir && !name.empty()) {
    auto first = api::atenderLocal(url, options);
    if (first.ok() && first->body) std::ofstream(std::string(dir) + "/" + name + ".json") << *first->body;
  }
  for (auto _ : state) {
    auto response = api::atenderLocal(url, options);
    if (!response.ok() || response->status != 200) state.SkipWithError(("failed: " + url).c_str());
  }
}

void BM_Analytics(benchmark::State& state, const bench::PortfolioShape& shape) {
  startWith(shape);
  run(state, "/api/analytics", {}, "analytics_heavy");
  stop();
}

void BM_AnalysisTodo(benchmark::State& state, const bench::PortfolioShape& shape) {
  startWith(shape);
  run(state, "/api/analysis?window=Todo&country=es", {}, "analysis_todo_heavy");
  stop();
}

void BM_PivotHolderWalletPosition(benchmark::State& state, const bench::PortfolioShape& shape) {
  startWith(shape);
  api::FetchOptions options;
  options.method = "POST";
  options.body = Json{{"config",
                       {{"rows", {"titular", "cartera", "posicion"}},
                        {"values",
                         {"value", "cost", "gain", "gainPct", "cagr", "weight", "recentM", "buyHoldPct",
                          "ret-own-ann-5", "ret-mkt-tot-3"}}}}}
                     .dump();
  run(state, "/api/explorer/pivot", options, "pivot_heavy");
  stop();
}

// The year-back walks of every wallet and followed asset that the explorer's period measures use.
void BM_PeriodReturns(benchmark::State& state, const bench::PortfolioShape& shape) {
  startWith(shape);
  run(state, "/api/period-returns", {}, "period_returns_heavy");
  stop();
}

// The same portfolio by wallet and open purchase: every purchase still held is a leaf.
void BM_PivotWalletPurchase(benchmark::State& state, const bench::PortfolioShape& shape) {
  startWith(shape);
  api::FetchOptions options;
  options.method = "POST";
  options.body =
      Json{{"config",
            {{"rows", {"cartera", "transaccion"}},
             {"values",
              {"qty", "cost", "gainPct", "cagr", "buyHoldPct", "buyHoldCagr", "ret-own-tot-1", "ret-mkt-ann-2"}}}}}
          .dump();
  run(state, "/api/explorer/pivot", options, "pivot_purchases_heavy");
  stop();
}

#define ANALYSIS_BENCH(fn) \
  BENCHMARK_CAPTURE(fn, heavy, bench::kHeavy)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)

ANALYSIS_BENCH(BM_Analytics);
ANALYSIS_BENCH(BM_AnalysisTodo);
ANALYSIS_BENCH(BM_PivotHolderWalletPosition);
ANALYSIS_BENCH(BM_PivotWalletPurchase);
ANALYSIS_BENCH(BM_PeriodReturns);

}  // namespace
}  // namespace corvena
