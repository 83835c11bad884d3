// Request latency of recording a buy (POST /api/wallets/:id/transactions) and of editing one
// (PUT /api/wallets/:id/transactions/:txId) and of deleting one (DELETE …) with 2,000, 20,000 and 50,000 transactions
// stored, through atenderLocal as the interface calls it. The byte store is in memory, so the background save of the
// real store is not part of the figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/portfolio_gen.h"
#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/json.h"
#include "core/common/log.h"
#include "core/db/db.h"

namespace corvena {
namespace {

using bench::ImageCore;

void BM_PostTransaction(benchmark::State& state, const bench::PortfolioShape& shape) {
  ImageCore started(shape);
  std::string walletId;
  {
    CoreLock lock;
    walletId = db::readWallets().front().id;
  }
  const std::string url = "/api/wallets/" + walletId + "/transactions";
  api::FetchOptions request;
  request.method = "POST";
  request.body = Json{{"date", "2024-12-30"}, {"type", "Compra"}, {"ticker", "BENCHBUY"}, {"qty", 3},
                      {"price", 12.5},        {"commission", 1}}
                     .dump();
  for (auto _ : state) {
    auto response = api::atenderLocal(url, request);
    if (!response.ok() || response->status != 201) state.SkipWithError("the buy was not recorded");
  }
}

// Editing one stored buy's quantity, back and forth, on its own date.
void BM_PutTransaction(benchmark::State& state, const bench::PortfolioShape& shape) {
  ImageCore started(shape);
  std::string url;
  {
    CoreLock lock;
    for (const Transaction& t : db::readTransactions()) {
      if (t.type == "Compra" && !t.transferId) {
        url = "/api/wallets/" + t.walletId + "/transactions/" + t.id;
        break;
      }
    }
  }
  api::FetchOptions request;
  request.method = "PUT";
  int round = 0;
  for (auto _ : state) {
    request.body = Json{{"qty", 1 + (round++ % 2)}}.dump();
    auto response = api::atenderLocal(url, request);
    if (!response.ok() || response->status != 200) state.SkipWithError("the edit was not recorded");
  }
}

// Deleting stored buys one after another (each iteration removes a different one; a fixed
// number of iterations keeps the stored count within a few percent of the shape's).
void BM_DeleteTransaction(benchmark::State& state, const bench::PortfolioShape& shape) {
  ImageCore started(shape);
  std::vector<std::string> urls;
  {
    CoreLock lock;
    for (const Transaction& t : db::readTransactions()) {
      if (t.type == "Compra" && !t.transferId) urls.push_back("/api/wallets/" + t.walletId + "/transactions/" + t.id);
    }
  }
  api::FetchOptions request;
  request.method = "DELETE";
  size_t next = 0;
  for (auto _ : state) {
    if (next == urls.size()) {
      state.SkipWithError("no buy left to delete");
      break;
    }
    auto response = api::atenderLocal(urls[next++], request);
    if (!response.ok() || response->status >= 300) state.SkipWithError("the delete was not recorded");
  }
}

constexpr bench::PortfolioShape kMiddle{"middle", 10, 150, 20000, 20, 20000101};

BENCHMARK_CAPTURE(BM_PostTransaction, middle, kMiddle)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PutTransaction, typical, bench::kTypical)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PutTransaction, middle, kMiddle)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PutTransaction, heavy, bench::kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PostTransaction, typical, bench::kTypical)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PostTransaction, heavy, bench::kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK_CAPTURE(BM_DeleteTransaction, typical, bench::kTypical)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DeleteTransaction, middle, kMiddle)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DeleteTransaction, heavy, bench::kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvena
