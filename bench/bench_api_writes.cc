// Request latency of recording a buy (POST /api/wallets/:id/transactions) and of editing one
// (PUT /api/wallets/:id/transactions/:txId) with 2,000, 20,000 and 50,000 transactions stored, through atenderLocal as
// the interface calls it. The byte store is in memory, so the background save of the real store is not part of the
// figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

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

// The database image of a generated shape with its user, built once per shape.
const std::string& generatedImage(const bench::PortfolioShape& shape) {
  static std::map<std::string, std::string> images;
  auto it = images.find(shape.name);
  if (it != images.end()) return it->second;
  CoreLock lock;
  bench::openGeneratedDatabase(shape);
  if (!db::readUser(bench::kGeneratedUser)) {
    db::createUser(User{bench::kGeneratedUser, "!", "", "2000-01-01T00:00:00.000Z", std::nullopt, std::nullopt});
  }
  std::string bytes = db::serialize();
  db::closeDb();
  return images.emplace(shape.name, std::move(bytes)).first->second;
}

// The local API started on the shape's image, under a core of its own; stopped when it goes.
class ImageCore {
 public:
  explicit ImageCore(const bench::PortfolioShape& shape) {
    setLogQuiet(true);
    CoreOptions core;
    core.clock = std::make_shared<ManualClock>(*msFromIso(std::string(bench::kGeneratedEndDate) + "T12:00:00.000Z"));
    env_.emplace(core);
    const std::string image = generatedImage(shape);
    api::resetApiLocal();
    core.seedPaths.emplace();
    core.byteStore = [image](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(image); };
    if (!api::arrancarApiLocal(std::move(core)).ok()) std::abort();
  }
  ~ImageCore() { api::resetApiLocal(); }
  ImageCore(const ImageCore&) = delete;
  ImageCore& operator=(const ImageCore&) = delete;

 private:
  std::optional<ScopedCoreEnv> env_;
};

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

}  // namespace
}  // namespace corvena
