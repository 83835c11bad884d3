// The shipped instrument catalogue: loading it (read, gunzip, parse, fold every name) and the
// ranked search over all of its rows for a few typical texts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "core/market/catalog.h"

namespace corvena {
namespace {

// Returns the file's bytes as stored, without unpacking them; binary mode rules out newline
// translation on platforms that do it. A file that cannot be opened yields an empty string rather
// than an error, so failure only shows up in the callers' checks on the parsed result.
std::string shippedBytes() {
  std::ifstream in(market::shippedCatalogPath(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void BM_CatalogLoadShipped(benchmark::State& state) {
  // Read once ahead of the loop, so disk time stays out of the figure and the loop times
  // parseCatalog alone.
  const std::string bytes = shippedBytes();
  size_t rows = 0;
  for (auto _ : state) {
    auto catalog = market::parseCatalog(bytes);
    if (!catalog.ok()) return state.SkipWithError("the shipped catalogue does not read");
    rows = catalog->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CatalogLoadShipped)->Unit(benchmark::kMillisecond);

void BM_CatalogSearch(benchmark::State& state, const char* text) {
  // Static, so all the captured texts share one parse, done before the timed loop. A failed parse
  // turns into an empty catalogue, which the check below reports as an error.
  static const market::Catalog catalog = [] {
    auto parsed = market::parseCatalog(shippedBytes());
    return parsed.ok() ? std::move(*parsed) : market::Catalog();
  }();
  if (catalog.empty()) return state.SkipWithError("the shipped catalogue does not read");
  size_t hits = 0;
  for (auto _ : state) {
    hits = market::searchCatalog(catalog, text, 8).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_CatalogSearch, san, "san")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, telefonica, "telefonica")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, msci_world, "msci world")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, isin, "IE00B4L5Y983")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, sp500, "s&p500")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvena
