// The custom-CSV import pipeline on generated broker files of 20,000 and 100,000 rows (Spanish
// headers, decimal commas, Windows-1252 bytes): decode, parse, guess, map, trade CSV, the
// upload's preview plan against the heavy portfolio, and the upload that writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench/portfolio_gen.h"
#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/log.h"
#include "core/db/db.h"
#include "core/io/custom_csv.h"
#include "core/io/import_engine.h"

namespace corvena {
namespace {

// Windows-1252 bytes: "ó" is 0xF3 and "í" 0xED.
std::string brokerFile(int rows) {
  // A title line comes before the header, so the column names are on the second line of the file.
  std::string out =
      "Movimientos de la cuenta\nFecha operaci\xF3n;Producto;ISIN;T\xEDtulos;Precio;Importe;Comisi\xF3n;Tipo;Estado\n";
  char line[256];
  for (int i = 0; i < rows; ++i) {
    const int ticker = i % 150;
    // Days stop at 28, so the date is valid in every month. Row 335 is 28/12/2000 and row 336 is
    // 01/01/2001; after 8,400 rows (336 × 25) the dates start again.
    const int day = i % 28 + 1, month = i / 28 % 12 + 1, year = 2000 + i / 336 % 25;
    // Every fifth row is a sale. As 150 is a multiple of 5, a given ticker is on the same side in
    // all its rows.
    const bool sale = i % 5 == 4;
    // Row 4 gives quantity 5 at 10.40: a sale written as -5;10,40;52,00. Only the quantity carries
    // the sign; the amount stays positive.
    const double qty = 1 + i % 40, price = 10 + (i % 900) / 10.0;
    std::snprintf(line, sizeof line, "%02d/%02d/%04d;Fondo Ejemplo %d;ES%010d;%s%.0f;%.2f;%.2f;1,50;%s;%s\n", day,
                  month, year, ticker, ticker, sale ? "-" : "", qty, price, qty * price, sale ? "Venta" : "Compra",
                  i % 97 == 0 ? "Cancelada" : "Ejecutada");
    std::string text = line;
    for (char& c : text) {
      // The only dots in a line are decimal points, and fields are split by semicolons, so a
      // blanket swap gives decimal commas without breaking the columns.
      if (c == '.') c = ',';
    }
    out += text;
  }
  return out;
}

// The output of each stage, kept so that a benchmark can time one stage on input prepared
// beforehand by the stages before it.
struct Pipeline {
  std::string bytes, text, csv;
  io::CustomFile file;
  io::Columns columns;
  io::MappedRows mapped;
};

const Pipeline& pipeline(int rows) {
  // Keyed by row count. A std::map keeps its elements in place when others are added, so the
  // returned references stay valid across later calls.
  static std::map<int, Pipeline> cache;
  auto it = cache.find(rows);
  if (it != cache.end()) return it->second;
  Pipeline p;
  p.bytes = brokerFile(rows);
  p.text = io::readImportFile(p.bytes);
  p.file = *io::parseCustomCsv(p.text, "broker.csv");
  p.columns = io::guessColumns(p.file.headers, p.file.rows);
  p.mapped = io::mapRows(p.file, p.columns);
  p.csv = io::toTradeCsv(p.mapped.rows);
  return cache.emplace(rows, std::move(p)).first->second;
}

void BM_ImportDecode(benchmark::State& state) {
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::readImportFile(p.bytes));
}
void BM_ImportParse(benchmark::State& state) {
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::parseCustomCsv(p.text, "broker.csv"));
}
void BM_ImportGuess(benchmark::State& state) {
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::guessColumns(p.file.headers, p.file.rows));
}
void BM_ImportMap(benchmark::State& state) {
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::mapRows(p.file, p.columns));
  // Looks at the cached mapping, so a run in which no row was recognised is reported as an error
  // instead of a fast time.
  if (p.mapped.rows.empty()) state.SkipWithError("no rows mapped");
}
void BM_ImportTradeCsv(benchmark::State& state) {
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::toTradeCsv(p.mapped.rows));
}

// The heavy portfolio's database with its user, built once.
const std::string& heavyImage() {
  static std::string image;
  // An empty string means not built yet. The core lock is taken below, only when building, so
  // callers arrive without it.
  if (!image.empty()) return image;
  CoreLock lock;
  bench::openGeneratedDatabase(bench::kHeavy);
  if (!db::readUser(bench::kGeneratedUser)) {
    db::createUser(User{bench::kGeneratedUser, "!", "", "2000-01-01T00:00:00.000Z", std::nullopt, std::nullopt});
  }
  image = db::serialize();
  db::closeDb();
  return image;
}

// The time stands at noon UTC on the portfolio's end date, so results do not depend on the day the
// benchmark runs.
std::shared_ptr<Clock> benchClock() {
  return std::make_shared<ManualClock>(*msFromIso(std::string(bench::kGeneratedEndDate) + "T12:00:00.000Z"));
}

// Drops the running core and starts one on its own copy of the image, so nothing written by an
// earlier run carries over. Without a core nothing can be measured, hence the abort.
void startOn(const std::string& image) {
  api::resetApiLocal();
  CoreOptions options;
  options.clock = benchClock();
  options.seedPaths = std::vector<std::string>();
  options.byteStore = [image](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(image); };
  if (!api::arrancarApiLocal(std::move(options)).ok()) std::abort();
}

// The upload of the trade CSV into a wallet of the heavy portfolio (50,000 stored transactions):
// preview (range 1 = 1) or the import that writes (range 1 = 0, a fresh database per run).
void BM_ImportUpload(benchmark::State& state) {
  setLogQuiet(true);
  const Pipeline& p = pipeline(static_cast<int>(state.range(0)));
  const bool preview = state.range(1) == 1;
  std::string image;
  {
    // The image is built under the same fixed clock, and this environment ends with the block,
    // before startOn sets up the API.
    CoreOptions options;
    options.clock = benchClock();
    ScopedCoreEnv imaging(options);
    image = heavyImage();
  }
  startOn(image);
  std::string walletId;
  {
    // The lock covers just this read and is released before any request is made.
    CoreLock lock;
    walletId = db::readWallets().front().id;
  }
  api::FetchOptions options;
  options.method = "POST";
  // Built once, so serialising the request body is not timed.
  options.body = Json{{"csv", p.csv}, {"walletId", walletId}, {"preview", preview}}.dump();
  for (auto _ : state) {
    // A writing run needs a database without the rows the previous iteration imported, so the core
    // restarts with the timer paused. Previews all share the core started above.
    if (!preview) {
      state.PauseTiming();
      startOn(image);
      state.ResumeTiming();
    }
    auto response = api::atenderLocal("/api/import/upload", options);
    if (!response.ok() || response->status != 200) state.SkipWithError("the upload failed");
  }
  api::resetApiLocal();
}

BENCHMARK(BM_ImportDecode)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportParse)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportGuess)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportMap)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTradeCsv)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The pairs are row count and preview flag. The fixed count also bounds the untimed restarts: a
// writing run starts the core four times, once before the loop and once per iteration.
BENCHMARK(BM_ImportUpload)
    ->Args({20000, 1})
    ->Args({20000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace corvena
