// Any bytes through the custom-CSV pipeline: decode, parse, guess, map, trade CSV, and the trade
// CSV read back as a Yahoo portfolio file (it must always read back: one row per trade).
#include "core/io/custom_csv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/io/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvena::io;
  std::string text = readImportFile(std::string(reinterpret_cast<const char*>(data), size));
  std::optional<CustomFile> file = parseCustomCsv(text, "fuzz.csv");
  if (!file) return 0;
  MappedRows mapped = mapRows(*file, guessColumns(file->headers, file->rows));
  if (mapped.rows.empty()) return 0;
  YahooFile back = readYahooCsv(toTradeCsv(mapped.rows));
  if (back.rows.size() != mapped.rows.size()) std::abort();
  detectAssets(tradeAssetTxs(mapped.rows));
  return 0;
}
