// Database layer benchmarks over generated portfolios: the whole-table write of every
// transaction, serialising the whole database, and start-up from the stored image.
#include <benchmark/benchmark.h>

#include "bench/portfolio_gen.h"
#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/db/db.h"

namespace corvena::bench {
namespace {

// A live database holding the shape's whole portfolio.
void openFilled(const PortfolioShape& shape) {
  setLogQuiet(true);
  auto store = std::make_shared<MemoryByteStore>();
  if (!db::initDb(store).ok()) throw std::runtime_error("initDb");
  writePortfolio(cachedPortfolio(shape));
}

void BM_WriteTransactions(benchmark::State& state, PortfolioShape shape) {
  CoreLock lock;
  openFilled(shape);
  const auto& txs = cachedPortfolio(shape).transactions;
  for (auto _ : state) db::writeTransactions(txs);  // delete all, insert all, one save
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(txs.size()));
  db::closeDb();
}

void BM_WriteTransactionsWithoutSave(benchmark::State& state, PortfolioShape shape) {
  CoreLock lock;
  openFilled(shape);
  const auto& txs = cachedPortfolio(shape).transactions;
  for (auto _ : state) {
    // Inside a batch the save is only requested; the batch's single save is excluded by
    // pausing the timer around the batch end.
    db::batchWrites([&] {
      db::writeTransactions(txs);
      state.PauseTiming();
    });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(txs.size()));
  db::closeDb();
}

void BM_ReadTransactions(benchmark::State& state, PortfolioShape shape) {
  CoreLock lock;
  openFilled(shape);
  for (auto _ : state) benchmark::DoNotOptimize(db::readTransactions());
  db::closeDb();
}

void BM_Serialize(benchmark::State& state, PortfolioShape shape) {
  CoreLock lock;
  openFilled(shape);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string image = db::serialize();
    bytes = image.size();
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["image_bytes"] = static_cast<double>(bytes);
  db::closeDb();
}

void BM_StartUp(benchmark::State& state, PortfolioShape shape) {
  CoreLock lock;
  openFilled(shape);
  const std::string image = db::serialize();
  db::closeDb();
  for (auto _ : state) {
    auto store = std::make_shared<MemoryByteStore>(image);
    if (!db::initDb(store).ok()) state.SkipWithError("initDb failed");
  }
  db::closeDb();
}

BENCHMARK_CAPTURE(BM_WriteTransactions, typical, kTypical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTransactions, heavy, kHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteTransactionsWithoutSave, heavy, kHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTransactions, heavy, kHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Serialize, typical, kTypical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Serialize, heavy, kHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartUp, typical, kTypical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartUp, heavy, kHeavy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvena::bench
