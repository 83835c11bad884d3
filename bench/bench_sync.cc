// Sync and backup benchmarks on the heavy portfolio: sealing and opening the snapshot with the
// data key (gzip included) at the chosen compression level and its neighbours, opening with the
// passphrase (the PBKDF2 iterations dominate), and one sync cycle with nothing changed against
// the fake account server (requests and bytes per cycle as counters).
#include <benchmark/benchmark.h>

#include "bench/portfolio_gen.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/db/db.h"
#include "core/net/http.h"
#include "sync/crypto.h"
#include "sync/engine.h"
#include "sync/payload.h"
#include "sync/snapshot.h"
#include "sync/vault.h"
#include "tests/fakes/fake_cloud.h"

namespace corvena::bench {
namespace {

// Gives every wallet the same 1000 EUR, so no valuation work enters the timings. It counts the
// wallets when called, so the database must be open by then.
const sync::WalletValuesFn kValues = [] {
  return std::vector<sync::WalletValue>(size_t(db::countWallets()), sync::WalletValue{1000, "EUR"});
};

// Made once and shared, so the vaults sealed and opened here have the same keys. The passphrase
// must stay equal to the one BM_OpenWithPassphrase uses.
const sync::NewVault& benchVault() {
  static const sync::NewVault vault = sync::createVault("frase de las pruebas de velocidad");
  return vault;
}

void BM_SealWithDataKey(benchmark::State& state) {
  CoreLock lock;
  setLogQuiet(true);
  openGeneratedDatabase(kHeavy);
  size_t blob = 0;
  for (auto _ : state) {
    // The payload is built afresh in each iteration, so the time covers taking the live data as
    // well as sealing it.
    std::string sealed = sync::sealVault(benchVault().session, sync::livePayload(kValues).bytes);
    blob = sealed.size();
    benchmark::DoNotOptimize(sealed);
  }
  state.counters["blob_bytes"] = double(blob);
  state.counters["image_bytes"] = double(db::syncSnapshot().bytes.size());
  db::closeDb();
}

void BM_OpenWithDataKey(benchmark::State& state) {
  CoreLock lock;
  setLogQuiet(true);
  openGeneratedDatabase(kHeavy);
  // Sealed before the loop, so that only opening is timed.
  std::string blob = sync::sealVault(benchVault().session, sync::livePayload(kValues).bytes);
  for (auto _ : state) {
    auto opened = sync::openWithDataKey(blob, benchVault().session.dataKey);
    // Reading the payload belongs to the measured work: it takes the decrypted bytes on to a
    // usable database image.
    auto payload = sync::readPayload(opened->plaintext);
    benchmark::DoNotOptimize(payload->image);
  }
  db::closeDb();
}

void BM_OpenWithPassphrase(benchmark::State& state) {
  // The payload is tiny on purpose, so nearly all the time goes to deriving the key. No database
  // is opened, hence no lock.
  std::string blob = sync::sealVault(benchVault().session, sync::buildPayload(Json{{"v", 1}}, "x"));
  for (auto _ : state) benchmark::DoNotOptimize(sync::openWithPassphrase(blob, "frase de las pruebas de velocidad"));
  // These are the key derivation's rounds, not the benchmark's own loop count.
  state.counters["iterations"] = double(sync::kVaultIterations);
}

// gzip alone over the heavy snapshot image, per level: time against size.
void BM_GzipLevel(benchmark::State& state) {
  CoreLock lock;
  setLogQuiet(true);
  openGeneratedDatabase(kHeavy);
  std::string image = db::syncSnapshot().bytes;
  size_t out = 0;
  // The level comes from the Arg values at registration: 1, 3, 6 and 9. The image is taken once
  // beforehand, so every iteration compresses the same bytes.
  for (auto _ : state) out = sync::gzipCompress(image, int(state.range(0))).size();
  state.counters["gzip_bytes"] = double(out);
  state.counters["image_bytes"] = double(image.size());
  db::closeDb();
}

void BM_SyncCycleNothingChanged(benchmark::State& state) {
  CoreLock lock;
  setLogQuiet(true);
  fakes::FakeCloud cloud;
  cloud.useInEnvironment();
  openGeneratedDatabase(kHeavy);
  auto secrets = std::make_shared<sync::MemoryTexts>();
  // The tokens are stored by hand as a signed-in session, before the client and engine are made.
  // The expiry lies 3,600,000 ms, one hour, ahead.
  fakes::FakeTokens t = cloud.signInDirectly("bench@example.com");
  (void)secrets->set(
      sync::kSessionSecret,
      Json{{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresAt", nowMs() + 3'600'000}}
          .dump());
  sync::SyncServices s;
  s.cloud = std::make_shared<sync::CloudClient>(cloud.url(), net::fetch, secrets, [] { return nowMs(); });
  // The engine and the cloud client must share this one object, since the session is stored in it.
  s.secrets = secrets;
  s.files = std::make_shared<sync::MemoryTexts>();
  s.walletValues = kValues;
  s.userId = [] { return std::string(kGeneratedUser); };
  sync::SyncEngine engine(s);
  // The second step runs only if the first succeeded. Both must be done before the loop, which
  // would otherwise time cycles of an engine that is not activated.
  if (!engine.createNewVault("frase de las pruebas de velocidad").ok() || !engine.finishActivation().ok())
    throw std::runtime_error("activation failed");
  // Drops the requests made by the activation, so the counters below cover the timed cycles alone.
  cloud.clearRequests();
  for (auto _ : state) (void)engine.syncNow();
  state.counters["requests_per_cycle"] = double(cloud.count()) / double(state.iterations());
  // Vault requests less the version checks. This is a total over all the cycles, unlike the
  // counter above, which is divided by their number.
  state.counters["uploads"] = double(cloud.requests("/vault").size() - size_t(cloud.count("/vault/version")));
  db::closeDb();
}

}  // namespace

BENCHMARK(BM_SealWithDataKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithDataKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithPassphrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLevel)->Arg(1)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncCycleNothingChanged)->Unit(benchmark::kMillisecond);

}  // namespace corvena::bench
