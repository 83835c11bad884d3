// The logo refresh over 300 tickers against the Brandfetch fake on 127.0.0.1: each ticker has a
// saved domain of its own and the fake answers a 2 KB PNG for every one. Each run starts with no
// stored logo, so every ticker is downloaded; all rows are written in one go at the end.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/log.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/logos.h"
#include "tests/fakes/fake_brandfetch.h"

namespace corvena {
namespace {

constexpr int kLogoTickers = 300;

void BM_LogoRefresh300(benchmark::State& state) {
  setLogQuiet(true);
  CoreOptions options;
  options.clock = std::make_shared<ManualClock>(*msFromIso("2024-06-05T12:00:00Z"));
  ScopedCoreEnv context(options);
  fakes::FakeBrandfetch brandfetch;
  brandfetch.useInEnvironment();

  CoreLock lock;
  auto store = std::make_shared<MemoryByteStore>();
  if (!db::initDb(store).ok()) return state.SkipWithError("initDb failed");
  std::vector<AssetSetting> settings;
  std::vector<std::string> tickers;
  for (int i = 0; i < kLogoTickers; ++i) {
    std::string ticker = "L" + std::to_string(1000 + i) + ".MC";
    std::string domain = "empresa" + std::to_string(i) + ".example";
    brandfetch.setImage("domain/" + domain, 2048);
    settings.push_back(AssetSetting{"w1", ticker, {}, {}, {}, {}, domain, {}, {}});
    tickers.push_back(ticker);
  }
  db::writeOverrides(settings);

  int downloaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::batchWrites([&] {
      for (const auto& t : tickers) db::deleteLogo(t);
    });
    state.ResumeTiming();
    auto r = market::refreshLogos(tickers, false, "cliente", market::feedFetch(), brandfetch.url(), [](int) {});
    downloaded = r.downloaded;
  }
  state.counters["downloaded"] = downloaded;
  db::closeDb();
}
BENCHMARK(BM_LogoRefresh300)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvena
