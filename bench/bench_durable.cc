// Time-to-durable of the encrypted database file (seal + write the temporary file + fsync +
// rename + fsync the folder) against this machine's floor: AES-256-GCM throughput through EVP
// (what `openssl speed -evp aes-256-gcm` measures) and a plain write + fsync of the same size.
// BM_SaveCall shows what a write request pays: handing the image to the byte store, which
// returns while the background writer does the rest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench/portfolio_gen.h"
#include "core/common/core_lock.h"
#include "core/common/ids.h"
#include "core/common/log.h"
#include "core/db/db.h"
#include "host/db_file.h"
#include "host/encrypted_store.h"

namespace corvena::host {
namespace {

const std::string kKey(32, 'k');

KeyProvider fixedKey() {
  return [] { return Result<std::string>(kKey); };
}

const std::string& imageOfSize(size_t size) {
  static std::map<size_t, std::string> images;
  auto& image = images[size];
  if (image.empty()) image = randomBytes(size);
  return image;
}

std::string benchFolder() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvena-bench-XXXXXX").string();
    std::string made = ::mkdtemp(pattern.data());
    std::atexit([] { std::filesystem::remove_all(benchFolder()); });
    return made;
  }();
  return folder;
}

void BM_AesGcmSeal(benchmark::State& state) {
  const std::string& image = imageOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = sealImage(kKey, image);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainWriteFsync(benchmark::State& state) {
  const std::string& image = imageOfSize(static_cast<size_t>(state.range(0)));
  std::string path = benchFolder() + "/plain.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()) || ::fsync(fd) != 0)
      state.SkipWithError("plain write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EncryptedSave(benchmark::State& state) {
  const std::string& image = imageOfSize(static_cast<size_t>(state.range(0)));
  EncryptedDbFile file(benchFolder(), fixedKey());
  for (auto _ : state) {
    if (Status saved = file.save(image); !saved) state.SkipWithError(saved.message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The cost a write request sees: the image is handed over and the call returns; the writer
// keeps at most one write in flight and coalesces the rest.
void BM_SaveCall(benchmark::State& state) {
  const std::string& image = imageOfSize(static_cast<size_t>(state.range(0)));
  setLogQuiet(true);
  EncryptedByteStore store(std::make_shared<EncryptedDbFile>(benchFolder(), fixedKey()), std::nullopt, nullptr);
  (void)store.load();
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = image;  // the caller's freshly serialised image, moved in
    state.ResumeTiming();
    store.save(std::move(copy));
  }
  store.flush();
}

// --- The heavy portfolio's database ------------------------------------------------------

// The serialised heavy portfolio (20 wallets, 300 tickers, 50,000 transactions).
const std::string& heavyImage() {
  static std::string image = [] {
    setLogQuiet(true);
    CoreLock core;
    bench::openGeneratedDatabase(bench::kHeavy);
    std::string bytes = db::serialize();
    db::closeDb();
    return bytes;
  }();
  return image;
}

// Time-to-durable: serialise + encrypt + write + fsync + rename + fsync the folder.
void BM_HeavyTimeToDurable(benchmark::State& state) {
  heavyImage();
  CoreLock core;
  bench::openGeneratedDatabase(bench::kHeavy);
  EncryptedDbFile file(benchFolder(), fixedKey());
  for (auto _ : state) {
    std::string image = db::serialize();
    if (Status saved = file.save(image); !saved) state.SkipWithError(saved.message().c_str());
  }
  state.counters["imageBytes"] = static_cast<double>(heavyImage().size());
  db::closeDb();
}

// The same from the snapshot the live database hands its store: the pieces are sealed and
// written as they come, with no joined image and no whole sealed copy.
void BM_HeavyTimeToDurableFromSnapshot(benchmark::State& state) {
  heavyImage();
  CoreLock core;
  bench::openGeneratedDatabase(bench::kHeavy);
  EncryptedDbFile file(benchFolder(), fixedKey());
  for (auto _ : state) {
    if (Status saved = file.saveImage(db::snapshot()); !saved) state.SkipWithError(saved.message().c_str());
  }
  db::closeDb();
}

// The floor for the same bytes: AES-256-GCM alone, and a plain write + fsync.
void BM_HeavyFloorAesGcm(benchmark::State& state) {
  const std::string& image = heavyImage();
  for (auto _ : state) benchmark::DoNotOptimize(sealImage(kKey, image));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

void BM_HeavyFloorWriteFsync(benchmark::State& state) {
  const std::string& image = heavyImage();
  std::string path = benchFolder() + "/plain-heavy.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()) || ::fsync(fd) != 0)
      state.SkipWithError("plain write failed");
    ::close(fd);
  }
}

// What a write request pays on the live database kept in the encrypted store: one statement,
// the snapshot and the hand-over to the writer; the durable write happens behind it.
void BM_HeavyWriteRequest(benchmark::State& state) {
  heavyImage();
  CoreLock core;
  auto store = std::make_shared<EncryptedByteStore>(std::make_shared<EncryptedDbFile>(benchFolder(), fixedKey()),
                                                    std::nullopt, nullptr);
  if (!db::initDb(store)) {
    state.SkipWithError("initDb");
    return;
  }
  bench::writePortfolio(bench::generatePortfolio(bench::kHeavy));
  store->flush();
  int n = 0;
  for (auto _ : state) {
    db::runStatement("UPDATE wallets SET name = ? WHERE rowid = 1", {"cartera " + std::to_string(++n)});
    db::persist();
  }
  store->flush();  // after the timed loop
  db::closeDb();
}

#define SIZES ->Arg(1 << 20)->Arg(8 << 20)->Arg(32 << 20)
#define MEDIANS ->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_AesGcmSeal) SIZES MEDIANS;
BENCHMARK(BM_PlainWriteFsync) SIZES MEDIANS->UseRealTime();
BENCHMARK(BM_EncryptedSave) SIZES MEDIANS->UseRealTime();
// A fixed count: each iteration also copies the image outside the timed part.
BENCHMARK(BM_HeavyTimeToDurable) MEDIANS->UseRealTime();
BENCHMARK(BM_HeavyTimeToDurableFromSnapshot) MEDIANS->UseRealTime();
BENCHMARK(BM_HeavyFloorAesGcm) MEDIANS;
BENCHMARK(BM_HeavyFloorWriteFsync) MEDIANS->UseRealTime();
BENCHMARK(BM_HeavyWriteRequest) MEDIANS->UseRealTime();
BENCHMARK(BM_SaveCall) SIZES->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvena::host
