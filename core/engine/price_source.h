// The engine's only window on market data: the installed price source (the readers given
// at start-up), the memos of price series per ticker, of ticker names and of ticker types (all in
// the core context, shared by every request), the what-if row transformer of one request (in
// that request's RequestPrices, seen by no other request), and the close lookups over price
// rows. It never reads the database itself; whoever writes data calls dropMemos() afterwards.
//
// Calls REQUIRE the core lock (core/common/core_lock.h, checked in debug and sanitizer builds);
// the memos have no lock of their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/common/records.h"
#include "core/engine/price_book.h"

namespace corvena::engine {

using PriceRows = std::vector<PriceRow>;  // ascending by date
using TickerMap = std::map<std::string, std::string>;

struct PriceSource {
  std::function<PriceRows(const std::string& ticker)> readPrices;
  std::function<TickerMap()> readTickerNames;
  std::function<TickerMap()> readTickerTypes;
  // When given, reads a ticker's history in place of readPrices: hands each row's date and
  // close to `row` ascending by date, the date's text valid only during that call, so that
  // the engine keeps them as its series' arrays with no record built in between.
  using RowVisitor = std::function<void(std::string_view date, double close)>;
  std::function<void(const std::string& ticker, const RowVisitor& row)> scanPrices = nullptr;
};

inline constexpr const char* kNoPriceSource =
    "[core] No hay origen de precios instalado — llama a setPriceSource() al arrancar";

// Installs the source and drops every memo.
void setPriceSource(PriceSource source);
// Forgets the installed source (reads fail again until the next setPriceSource).
void clearPriceSource();
bool hasPriceSource();
// Drops the memoised rows and their tables, names and types (and those of an active transformer).
void dropMemos();

// The memoised reads. Each throws std::runtime_error(kNoPriceSource) without a source.
// The shared pointers stay valid after dropMemos(); they are never null. A ticker's series
// holds only rows dated `YYYY-MM-DD` (a synchronised database may bring any text).
std::shared_ptr<const PriceSeries> priceRows(const std::string& ticker);
// The date keys and month-end closes of a ticker's series: the series carries them, so these
// are `rows` itself, whether or not the memo still holds it.
std::shared_ptr<const PriceTables> priceTables(const std::string& ticker,
                                               const std::shared_ptr<const PriceSeries>& rows);
std::shared_ptr<const TickerMap> tickerNames();
std::shared_ptr<const TickerMap> tickerTypes();

// A rewrite of each ticker's rows, and optionally which tickers it leaves as they are: their
// series are then shared as read, never written out as records and read back.
struct RowTransformer {
  using Rewrite = std::function<PriceRows(const std::string& ticker, const PriceRows& rows)>;
  Rewrite rewrite;
  std::function<bool(const std::string& ticker)> keeps = nullptr;

  template <class F,
            class = std::enable_if_t<std::is_invocable_r_v<PriceRows, F&, const std::string&, const PriceRows&>>>
  RowTransformer(F rewrite) : rewrite(std::move(rewrite)) {}  // NOLINT(google-explicit-constructor)
  RowTransformer(Rewrite rewrite, std::function<bool(const std::string&)> keeps)
      : rewrite(std::move(rewrite)), keeps(std::move(keeps)) {}
  PriceRows operator()(const std::string& ticker, const PriceRows& rows) const { return rewrite(ticker, rows); }
};
struct TransformerScope;

// What one request adds to the shared price memos: its what-if transformer, if any, and the rows
// made by it. A request scope owns one for the request's life; while it lives, the reads above
// made on the constructing thread (where the request runs, waits included) see its transformer,
// and reads of any other request never do. They nest (the inner one is active until it ends).
class RequestPrices {
 public:
  RequestPrices();
  ~RequestPrices();
  RequestPrices(const RequestPrices&) = delete;
  RequestPrices& operator=(const RequestPrices&) = delete;
  TransformerScope* active() const { return transformer_.get(); }

 private:
  friend class TemporaryRowTransformer;
  RequestPrices* outer_;
  std::unique_ptr<TransformerScope> transformer_;
};

// A what-if rewrite of one request's price rows: while it lives, every ticker's rows read for
// that request pass through `transform` once (as records; the rows it answers become a series
// as the source's do) and the result is memoised for as long as it
// lives (and made again when the untransformed rows change). It is removed when the scope ends,
// also by an exception; scopes nest (the inner one wins, the outer one is active again after).
class TemporaryRowTransformer {
 public:
  TemporaryRowTransformer(RequestPrices& request, RowTransformer transform);
  ~TemporaryRowTransformer();
  TemporaryRowTransformer(const TemporaryRowTransformer&) = delete;
  TemporaryRowTransformer& operator=(const TemporaryRowTransformer&) = delete;

 private:
  RequestPrices& request_;
  std::unique_ptr<TransformerScope> previous_;
};

// The close of the last row dated on or before `date` (none when every row is later).
std::optional<double> priceAt(const PriceRows& rows, std::string_view date);
std::optional<double> priceAt(const PriceSeries& series, std::string_view date);
// The close of the last row.
std::optional<double> latestPrice(const PriceRows& rows);
std::optional<double> latestPrice(const PriceSeries& series);
// priceAt(date) when a date is given, else latestPrice.
std::optional<double> closeFor(const PriceRows& rows, const std::optional<std::string>& date);
std::optional<double> closeFor(const PriceSeries& series, const std::optional<std::string>& date);

}  // namespace corvena::engine
