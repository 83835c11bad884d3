// Full price refresh over a portfolio of 300 tickers against the Yahoo fake on 127.0.0.1: each
// ticker answers 30 years of monthly closes and three months of daily closes. Reports the time
// of one refresh and the database saves it caused (the whole refresh is one write batch).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/log.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/prices.h"
#include "tests/fakes/fake_yahoo.h"

namespace corvena {
namespace {

constexpr int kTickers = 300;

// A stepDays of 0 means calendar months, any other value a fixed number of days. 360 monthly bars
// from 1994-07-01 therefore end on 2024-06-01, just before the pinned clock.
std::vector<fakes::FakeBar> bars(const std::string& from, int n, int stepDays, double start) {
  std::vector<fakes::FakeBar> out;
  for (int i = 0; i < n; ++i) {
    std::string date = stepDays == 0 ? addMonths(from, i) : addDays(from, static_cast<int64_t>(i) * stepDays);
    // The two values start equal and drift apart: from a start of 10, the fifth bar holds 11 and
    // 10.8.
    out.push_back({date, start + i * 0.25, start + i * 0.2});
  }
  return out;
}

void BM_RefreshAll300(benchmark::State& state) {
  setLogQuiet(true);
  CoreOptions options;
  options.clock = std::make_shared<ManualClock>(*msFromIso("2024-06-05T12:00:00Z"));
  ScopedCoreEnv context(options);
  fakes::FakeYahoo yahoo;
  yahoo.useInEnvironment();

  CoreLock lock;
  auto store = std::make_shared<MemoryByteStore>();
  if (!db::initDb(store).ok()) return state.SkipWithError("initDb failed");
  Wallet w;
  w.id = "w1";
  w.name = "Bolsa";
  w.createdAt = "2000-01-01T00:00:00.000Z";
  // Must be the same user that refreshAll is asked for below, as the wallet ties the tickers to
  // that user.
  w.userId = "bench";
  db::writeWallets({w});
  std::vector<Transaction> txs;
  for (int i = 0; i < kTickers; ++i) {
    std::string ticker = "T" + std::to_string(1000 + i) + ".MC";
    fakes::FakeChart chart;
    chart.meta = {{"longName", "Empresa " + ticker}, {"instrumentType", "EQUITY"}, {"currency", "EUR"}};
    chart.monthly = bars("1994-07-01", 360, 0, 10 + i);
    chart.daily = bars("2024-03-05", 63, 1, 100 + i);
    yahoo.setChart(ticker, chart);
    Transaction t;
    t.id = "t" + std::to_string(i);
    t.walletId = "w1";
    // One purchase every 20 days, from 2001-01-02 to 2017-05-18 for the last ticker, all inside
    // the span of the monthly bars.
    t.date = addDays("2001-01-02", i * 20);
    t.type = "Compra";
    t.ticker = ticker;
    t.qty = 10;
    t.price = 12;
    t.total = 120;
    txs.push_back(t);
  }
  db::writeTransactions(txs);

  int saves = 0;
  size_t entries = 0;
  for (auto _ : state) {
    // Taking the difference keeps the saves made while setting up out of the counter, which
    // reports the last refresh only.
    int before = store->saveCount();
    auto updated = market::refreshAll("bench");
    saves = store->saveCount() - before;
    entries = updated.size();
    benchmark::DoNotOptimize(updated);
  }
  state.counters["tickers"] = static_cast<double>(entries);
  state.counters["saves_per_refresh"] = saves;
  db::closeDb();
}
// Wall time is measured because a refresh waits on HTTP answers, which processor time would leave
// out. Each repetition calls the function again and so starts from a new store.
BENCHMARK(BM_RefreshAll300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
}  // namespace corvena
