// The offline instrument catalogue: reading it (cloud copy with its ETag cache, else the shipped
// file), the ranked local search over names folded once at load, the ISIN rules and the kind of
// a typed text. Pure over its inputs: the download, the files and the core lock reach it through
// CatalogSources; the hints that write the database live in catalog_hints.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"
#include "core/net/http.h"

namespace corvena::market {

// One catalogue row: [symbol, name, letter, sector or category, exchange, logo domain?].
struct CatalogRow {
  std::string symbol;
  std::string name;
  std::string letter;      // "E" equity, "F" exchange-traded fund, "M" mutual fund
  std::string category;    // a sector key for "E", a fund category for "F"/"M"; may be empty
  std::string exchange;    // may be empty
  std::string logoDomain;  // may be empty
};

// The rows with their search keys, built once.
class Catalog {
 public:
  Catalog() = default;
  explicit Catalog(std::vector<CatalogRow> rows, std::string built = "");
  const std::vector<CatalogRow>& rows() const { return rows_; }
  const std::string& built() const { return built_; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The first row whose symbol equals the ticker, compared in upper case.
  const CatalogRow* find(const std::string& ticker) const;

 private:
  friend std::vector<const CatalogRow*> searchCatalog(const Catalog&, const std::string&, size_t);
  // Each search key of every row, joined into one buffer with a separator before each row's key
  // and one at the end, so that a search is a few scans of long buffers. `at` holds the start of
  // each row's key (after its separator) and the end sentinel.
  struct Column {
    std::string text;
    std::vector<size_t> at;
    void add(const std::string& key);
    void close();
    std::string_view key(size_t row) const { return std::string_view(text).substr(at[row], at[row + 1] - 1 - at[row]); }
  };
  std::vector<CatalogRow> rows_;
  Column codes_;                                      // the symbol in lower case
  Column codesCompact_;                               // … without white space
  Column names_;                                      // the folded name
  Column namesCompact_;                               // … without white space
  std::unordered_map<std::string, size_t> bySymbol_;  // upper-cased symbol → first row
  std::string built_;
};

// Unicode canonical decomposition, combining marks U+0300–U+036F removed, lower case, trimmed.
std::string foldText(std::string_view text);
// The same without any white space.
std::string compactText(std::string_view text);

// Ranked local search: code equal (0), code prefix (1), name prefix (2), name word start (3),
// name contains (4), compact code prefix or compact name contains (5); catalogue order within a
// rank; the first `limit` rows. An empty folded text answers nothing.
std::vector<const CatalogRow*> searchCatalog(const Catalog& catalog, const std::string& text, size_t limit = 10);

// The ISIN when the symbol is two letters, nine letters or digits and one digit, optionally
// followed by "." and letters; else nothing.
std::optional<std::string> isinOf(const std::string& symbol);
// Two letters, nine letters or digits, one digit (upper case expected).
bool isinShaped(const std::string& text);
// The standard ISIN check digit over the first eleven characters equals the twelfth.
bool isinCheckDigitOk(const std::string& isin);
// "isin", "name" or "code" for a text typed into an asset picker.
std::string typedTextKind(const std::string& text);

// The asset type a catalogue row stands for (classifyInstrument of its letter's class), or
// "other" when that answers nothing.
std::string classifyCatalogRow(const std::string& letter, const std::string& name, const std::string& category);
// "Acción", "ETF", "Fondo" for E, F, M; the letter itself otherwise.
std::string catalogLetterLabel(const std::string& letter);

// Parses catalogue bytes (gzip-compressed when they begin with 0x1F 0x8B) into rows. Rows that
// are not arrays of five or six texts are skipped.
Result<Catalog> parseCatalog(std::string_view bytes);
// gzip-decompresses; fails on damaged or truncated input or past `maxBytes` of output.
Result<std::string> gunzip(std::string_view bytes, size_t maxBytes = 256u << 20);

// Where a catalogue comes from. `fetch` reaches the cloud service; the cache file keeps the
// {etag, bytes} of its last 200 answer (replaced atomically); the shipped file is the floor.
struct CatalogSources {
  net::FetchFn fetch;
  std::string cloudUrl;   // base URL; "/instruments" is appended
  std::string cachePath;  // "" keeps no cache
  std::string shippedPath;
  int timeoutMs = 3000;
};

// Reads the catalogue as the sources allow. Never fails: any failure answers an empty catalogue.
// REQUIRES nothing about the core lock; the download releases it (net::fetch does).
std::shared_ptr<const Catalog> loadCatalogFrom(const CatalogSources& sources);

// The cached {etag, bytes} file: a first line with the ETag as a JSON text, then the bytes.
struct CachedCatalog {
  std::string etag;
  std::string bytes;
};
std::optional<CachedCatalog> readCatalogCache(const std::string& path);
Status writeCatalogCache(const std::string& path, const CachedCatalog& cache);

// Loads once and shares the answer (empty or not) for the rest of the run. Concurrent callers
// wait for the one load in flight with the core lock released.
class CatalogOnce {
 public:
  explicit CatalogOnce(CatalogSources sources) : sources_(std::move(sources)) {}
  std::shared_ptr<const Catalog> get();
  // True once a load has finished.
  bool loaded() const;

 private:
  CatalogSources sources_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool loading_ = false;
  std::shared_ptr<const Catalog> catalog_;
};

// The run's catalogue: the cloud service of the settings, the cache file "instruments.cache" in
// the data folder and the shipped data/instruments.json.gz.
std::shared_ptr<const Catalog> loadCatalog();
// The shipped file's path: data/instruments.json.gz next to the executable's tree, else the
// source tree's.
std::string shippedCatalogPath();
// Forgets the run's catalogue so the next loadCatalog reads again with the current settings
// (tests).
void resetCatalog();

Json toJson(const CatalogRow& row);

}  // namespace corvena::market
