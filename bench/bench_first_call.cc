// The first answer after a start against the warm one: each read route of the home, wallet,
// analysis and lots screens on a freshly started core (the Local API opened on the generated
// image), timed on one call: the first with nothing read before it (First), the first made as
// the warm-up starts (FirstDuringWarmUp), the first once the warm-up has finished
// (FirstAfterWarmUp, with the warm-up's own time as `warm_up_ms`), and the call after one
// identical call (Warm). Two histories: the heavy portfolio with monthly closes and the long
// daily one (300 tickers × 25 years of daily closes). `added_peak_MiB` is the process's peak
// resident set from the start to the end of the timed call, less the resident set before it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/portfolio_gen.h"
#include "core/api/local_api.h"
#include "core/api/warm_up.h"
#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "core/engine/price_source.h"

namespace corvena {
namespace {

// Resets the kernel's record of the peak resident set (Linux: clear_refs 5).
void resetPeakResident() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

enum class Call {
  kCold,          // the first call, nothing read before it
  kDuringWarmUp,  // the first call, made as the warm-up starts
  kAfterWarmUp,   // the first call, once the warm-up has finished
  kRepeat,        // the call after one identical call
};

void readRoute(benchmark::State& state, const bench::PortfolioShape& shape, const std::string& route, Call call) {
  bench::generatedImage(shape);  // built before any timing
  const std::string url = route == "wallet" ? "/api/wallets/" + bench::largestWallet(shape) : route;
  double added = 0, warmUpMs = 0;
  for (auto _ : state) {
    const double before = bench::statusMiB(0, "VmRSS:");
    resetPeakResident();
    bench::ImageCore started(shape);
    if (call == Call::kRepeat && !api::atenderLocal(url).ok()) state.SkipWithError("request failed");
    if (call == Call::kDuringWarmUp) api::startWarmUp();
    if (call == Call::kAfterWarmUp) {
      auto w0 = std::chrono::steady_clock::now();
      api::startWarmUp();
      api::waitWarmUp();
      warmUpMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    }
    auto t0 = std::chrono::steady_clock::now();
    auto r = api::atenderLocal(url);
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok() || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    added = std::max(added, bench::statusMiB(0, "VmHWM:") - before);
  }
  state.counters["added_peak_MiB"] = added;
  if (call == Call::kAfterWarmUp) state.counters["warm_up_ms"] = warmUpMs / static_cast<double>(state.iterations());
}

// The parts of a first call that do not depend on the route, each on a fresh core: the user's
// wallets, transactions and settings read into the read memos, and every ticker's price rows
// with their tables read into the engine's memo.
void BM_FirstUserRead(benchmark::State& state, const bench::PortfolioShape& shape) {
  bench::generatedImage(shape);
  for (auto _ : state) {
    bench::ImageCore started(shape);
    CoreLock lock;
    auto t0 = std::chrono::steady_clock::now();
    auto scope = db::userScope(bench::kGeneratedUser);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scope);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

// The heap in use (malloc's count), in MiB.
double heapInUseMiB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The processor time of the calling thread, in ms.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// `memo_MiB` is what the heap in use grew by over the load: what the engine's memo holds;
// `cpu_ms` the load's own processor time (the timed span also waits for whatever holds the
// database meanwhile, such as the start's save).
void BM_FirstPriceLoad(benchmark::State& state, const bench::PortfolioShape& shape) {
  bench::generatedImage(shape);
  double peak = 0, memo = 0, cpu = 0;
  for (auto _ : state) {
    resetPeakResident();
    bench::ImageCore started(shape);
    CoreLock lock;
    const std::vector<std::string> tickers = db::listPriceTickers();
    const double before = heapInUseMiB();
    const double cpu0 = threadCpuMs();
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& t : tickers) engine::priceTables(t, engine::priceRows(t));
    auto t1 = std::chrono::steady_clock::now();
    cpu += threadCpuMs() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    peak = std::max(peak, bench::statusMiB(0, "VmHWM:"));
    memo = std::max(memo, heapInUseMiB() - before);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["memo_MiB"] = memo;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

#define CORVENA_PART_BENCH(fn, shape)           \
  BENCHMARK_CAPTURE(fn, shape, bench::k##shape) \
      ->Unit(benchmark::kMillisecond)           \
      ->UseManualTime()                         \
      ->Iterations(1)                           \
      ->Repetitions(5)                          \
      ->ReportAggregatesOnly(true);
CORVENA_PART_BENCH(BM_FirstUserRead, Heavy)
CORVENA_PART_BENCH(BM_FirstPriceLoad, Heavy)
CORVENA_PART_BENCH(BM_FirstUserRead, HeavyDaily)
CORVENA_PART_BENCH(BM_FirstPriceLoad, HeavyDaily)

#define CORVENA_ONE_CALL_BENCH(kind, call, name, path, shape)                                           \
  void BM_##kind##_##name##_##shape(benchmark::State& s) { readRoute(s, bench::k##shape, path, call); } \
  BENCHMARK(BM_##kind##_##name##_##shape)                                                               \
      ->Unit(benchmark::kMillisecond)                                                                   \
      ->UseManualTime()                                                                                 \
      ->Iterations(1)                                                                                   \
      ->Repetitions(5)                                                                                  \
      ->ReportAggregatesOnly(true);
#define CORVENA_FIRST_CALL_BENCH(name, path, shape)                                 \
  CORVENA_ONE_CALL_BENCH(First, Call::kCold, name, path, shape)                     \
  CORVENA_ONE_CALL_BENCH(FirstDuringWarmUp, Call::kDuringWarmUp, name, path, shape) \
  CORVENA_ONE_CALL_BENCH(FirstAfterWarmUp, Call::kAfterWarmUp, name, path, shape)   \
  CORVENA_ONE_CALL_BENCH(Warm, Call::kRepeat, name, path, shape)

CORVENA_FIRST_CALL_BENCH(Dashboard, "/api/dashboard", Heavy)
CORVENA_FIRST_CALL_BENCH(WalletDetail, "wallet", Heavy)
CORVENA_FIRST_CALL_BENCH(Analytics, "/api/analytics", Heavy)
CORVENA_FIRST_CALL_BENCH(Wallets, "/api/wallets", Heavy)
CORVENA_FIRST_CALL_BENCH(Lots, "/api/lots", Heavy)
CORVENA_FIRST_CALL_BENCH(Dashboard, "/api/dashboard", HeavyDaily)
CORVENA_FIRST_CALL_BENCH(WalletDetail, "wallet", HeavyDaily)
CORVENA_FIRST_CALL_BENCH(Analytics, "/api/analytics", HeavyDaily)
CORVENA_FIRST_CALL_BENCH(Wallets, "/api/wallets", HeavyDaily)
CORVENA_FIRST_CALL_BENCH(Lots, "/api/lots", HeavyDaily)

}  // namespace
}  // namespace corvena
