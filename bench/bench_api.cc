// Request latency of the home, wallet and analysis read routes on generated
// portfolios: "typical" (3 wallets, ~900 transactions over 8 years, 15 assets
// with weekly closes) and "heavy" (10 wallets, ~20,000 transactions over 25
// years, 150 assets with daily closes), and the lot and capital-gains routes on the heavy one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/db/byte_store.h"
#include "core/db/db.h"

namespace corvena {
namespace {

constexpr const char *kToday = "2026-06-15";

struct Shape {
  int wallets;
  int txsPerWallet;
  int tickers;
  int years;
  int priceStepDays;
};

// Loads one generated portfolio into a fresh Local API; answers the id of the
// largest wallet.
std::string loadPortfolio(const Shape &shape) {
  setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  setenv("CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:9", 1);
  api::resetApiLocal();
  CoreOptions options;
  options.clock = std::make_shared<ManualClock>(*msFromIso(std::string(kToday) + "T12:00:00.000Z"));
  options.byteStore = [](const std::optional<std::string> &) { return std::make_shared<MemoryByteStore>(); };
  if (!api::arrancarApiLocal(std::move(options)).ok()) std::abort();

  std::mt19937 rng(42);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int64_t end = *dayNumber(kToday);
  const int64_t start = end - 365 * shape.years;

  CoreLock lock;
  db::batchWrites([&] {
    std::vector<std::string> tickers;
    for (int t = 0; t < shape.tickers; ++t) {
      std::string ticker = "T" + std::to_string(t);
      tickers.push_back(ticker);
      std::vector<PriceRow> rows;
      double close = uni(5, 300);
      for (int64_t d = start; d <= end; d += shape.priceStepDays) {
        close = std::max(0.5, close * uni(0.97, 1.035));
        rows.push_back(PriceRow{dateFromDayNumber(d), close, std::nullopt});
      }
      db::writePrices(ticker, rows);
    }
    // The monthly dollar rate, so that the tax routes convert without a download.
    std::vector<PriceRow> usd;
    for (int64_t d = start; d <= end; d += 30)
      usd.push_back(PriceRow{dateFromDayNumber(d), uni(1.0, 1.2), std::nullopt});
    db::writePrices("EURUSD=X", usd);
    std::vector<Wallet> wallets;
    std::vector<Transaction> txs;
    for (int w = 0; w < shape.wallets; ++w) {
      Wallet wallet;
      wallet.id = "w" + std::to_string(w);
      wallet.name = "Cartera " + std::to_string(w);
      wallet.currency = w % 4 == 3 ? "USD" : "EUR";
      wallet.cash = w % 2 == 0;
      wallet.createdAt = dateFromDayNumber(start + w);
      wallet.userId = api::localUser();
      wallets.push_back(wallet);
      int count = shape.txsPerWallet * (w == 0 ? 2 : 1);  // the first wallet is the largest
      for (int i = 0; i < count; ++i) {
        Transaction tx;
        tx.id = wallet.id + "-" + std::to_string(i);
        tx.walletId = wallet.id;
        tx.date = dateFromDayNumber(start + (end - start) * i / count);
        tx.ticker = tickers[static_cast<size_t>(pick(std::max(1, shape.tickers / 2)) + (w % 2) * shape.tickers / 2)];
        int r = pick(20);
        tx.qty = std::floor(uni(1, 30));
        tx.price = std::floor(uni(5, 300) * 100) / 100;
        if (r < 11) {
          tx.type = "Compra", tx.total = roundCents(tx.qty * tx.price);
        } else if (r < 15) {
          tx.type = "Venta", tx.qty = std::floor(tx.qty / 2), tx.total = roundCents(tx.qty * tx.price);
        } else if (r < 17) {
          tx.type = "Dividendo", tx.qty = 0, tx.price = 0, tx.total = roundCents(uni(5, 200));
        } else if (r < 19 && wallet.cash) {
          tx.type = "Ingreso", tx.ticker = kCashTicker, tx.qty = 0, tx.price = 0, tx.total = roundCents(uni(100, 5000));
        } else {
          tx.type = "Reinversión", tx.qty = 1, tx.total = roundCents(tx.price);
        }
        txs.push_back(tx);
      }
    }
    db::writeWallets(wallets);
    db::writeTransactions(txs);
  });
  return "w0";
}

// With CORVENA_BENCH_ANSWERS=DIR, the first answer of each benchmark is written to DIR/NAME.json,
// so that the answers of two builds can be compared byte for byte after a change made for speed.
void keepAnswer(const std::string &name, const std::optional<std::string> &body) {
  const char *dir = std::getenv("CORVENA_BENCH_ANSWERS");
  if (dir && body) std::ofstream(std::string(dir) + "/" + name + ".json") << *body;
}

const Shape kTypical{3, 300, 15, 8, 7};
const Shape kHeavy{10, 2000, 150, 25, 1};

void request(benchmark::State &state, const Shape &shape, const std::string &path, const std::string &name) {
  static const Shape *loaded = nullptr;
  static std::string largest;
  if (loaded != &shape) largest = loadPortfolio(shape), loaded = &shape;
  std::string url = path == "wallet" ? "/api/wallets/" + largest : path;
  if (std::getenv("CORVENA_BENCH_ANSWERS")) {
    if (auto first = api::atenderLocal(url); first.ok()) keepAnswer(name, first->body);
  }
  for (auto _ : state) {
    auto r = api::atenderLocal(url);
    if (!r.ok() || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
}

// Typical runs first, then heavy, so each portfolio is loaded once.
#define CORVENA_ROUTE_BENCH(name, path, shape)                                                    \
  void BM_##name##_##shape(benchmark::State &s) { request(s, k##shape, path, #name "_" #shape); } \
  BENCHMARK(BM_##name##_##shape)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

CORVENA_ROUTE_BENCH(Dashboard, "/api/dashboard", Typical)
CORVENA_ROUTE_BENCH(Wallets, "/api/wallets", Typical)
CORVENA_ROUTE_BENCH(WalletDetail, "wallet", Typical)
CORVENA_ROUTE_BENCH(Analytics, "/api/analytics", Typical)
CORVENA_ROUTE_BENCH(Dashboard, "/api/dashboard", Heavy)
CORVENA_ROUTE_BENCH(Wallets, "/api/wallets", Heavy)
CORVENA_ROUTE_BENCH(WalletDetail, "wallet", Heavy)
CORVENA_ROUTE_BENCH(Analytics, "/api/analytics", Heavy)
CORVENA_ROUTE_BENCH(Lots, "/api/lots", Heavy)
CORVENA_ROUTE_BENCH(TaxPage, "/api/tax/page", Heavy)
CORVENA_ROUTE_BENCH(TaxPlan, "/api/tax/plan?target=50000&mode=net&strategy=min-tax", Heavy)
CORVENA_ROUTE_BENCH(TaxScenarios, "/api/tax/scenarios?target=50000&mode=net", Heavy)
// The analysis screen's price simulation (a factor on one held ticker reached at a later date) and the
// comparison against an index: both read the price series through the what-if rewrite or whole.
CORVENA_ROUTE_BENCH(AnalyticsWhatIf,
                    "/api/analytics?sim=%7B%22f%22%3A%7B%22T3%22%3A1.5%2C%22T80%22%3A0.5%7D%2C%22date%22%3A%222026-12-"
                    "31%22%7D",
                    Heavy)
CORVENA_ROUTE_BENCH(BenchmarkCompare, "/api/benchmarks/compare?ticker=T7", Heavy)

// The resident set of the process, in MiB.
double residentMiB() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The resident set after one heavy read against the same after 200 mixed heavy reads spread
// over 32 threads, as the server's workers would serve them. Run it once as it is and once with
// MALLOC_ARENA_MAX=1 (what the app sets at start) to see what the per-thread arenas keep.
void BM_ResidentAfterMixedReads_Heavy(benchmark::State &state) {
  static std::string largest;
  largest = loadPortfolio(kHeavy);
  const std::vector<std::string> routes = {"/api/dashboard", "/api/wallets/" + largest, "/api/analytics",
                                           "/api/wallets", "/api/lots"};
  for (auto _ : state) {
    if (!api::atenderLocal("/api/dashboard").ok()) state.SkipWithError("request failed");
    const double one = residentMiB();
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 32; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < 200; i = next++) {
          if (!api::atenderLocal(routes[static_cast<size_t>(i) % routes.size()]).ok()) std::abort();
        }
      });
    }
    for (std::thread &t : workers) t.join();
    state.counters["rss_one_MiB"] = one;
    state.counters["rss_after_200_MiB"] = residentMiB();
  }
}
BENCHMARK(BM_ResidentAfterMixedReads_Heavy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvena
