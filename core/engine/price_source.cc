#include "core/engine/price_source.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/engine/date_keys.h"

namespace corvena::engine {

// One transformer of a request, with the rows it made: each kept with the untransformed rows
// it was made from, so that rows re-read after a write (by any request) are transformed anew.
struct TransformerScope {
  RowTransformer transform;
  struct Made {
    std::shared_ptr<const PriceSeries> base;
    std::shared_ptr<const PriceSeries> rows;
  };
  std::unordered_map<std::string, Made> rows;
};

namespace {

// The engine's part of the core context: shared by every request, under the core lock.
struct SourceState {
  std::optional<PriceSource> source;
  std::unordered_map<std::string, std::shared_ptr<const PriceSeries>> rows;
  std::shared_ptr<const TickerMap> names;
  std::shared_ptr<const TickerMap> types;
};

SourceState& state() {
  requireCoreLock("el origen de precios");
  return coreEnv().prices.get<SourceState>();
}

// The request whose computation runs on this thread (a request runs on one thread from start to
// end, also across its waits), or none.
thread_local RequestPrices* t_request = nullptr;

TransformerScope* activeTransformer() { return t_request ? t_request->active() : nullptr; }

const PriceSource& source() {
  auto& s = state();
  if (!s.source) throw std::runtime_error(kNoPriceSource);
  return *s.source;
}

std::shared_ptr<const PriceSeries> baseRows(const std::string& ticker) {
  const PriceSource& src = source();
  auto& memo = state().rows;
  auto it = memo.find(ticker);
  if (it != memo.end()) return it->second;
  // A row whose date is not `YYYY-MM-DD` (a synchronised database may bring any text) has no
  // place in a history that every lookup walks by date: it is left out of the engine's series.
  std::shared_ptr<const PriceSeries> rows;
  if (src.scanPrices) {
    std::vector<int32_t> keys;
    std::vector<double> closes;
    src.scanPrices(ticker, [&](std::string_view date, double close) {
      if (!isCalendarDate(date)) return;
      keys.push_back(orderedDateKey(date));
      closes.push_back(close);
    });
    // The arrays live as long as the memo: no room kept for rows that never come.
    keys.shrink_to_fit();
    closes.shrink_to_fit();
    rows = std::make_shared<const PriceSeries>(priceSeriesOf(std::move(keys), std::move(closes)));
  } else {
    rows = std::make_shared<const PriceSeries>(priceSeriesOf(src.readPrices ? src.readPrices(ticker) : PriceRows{}));
  }
  memo.emplace(ticker, rows);
  return rows;
}

}  // namespace

void setPriceSource(PriceSource source) {
  state().source = std::move(source);
  dropMemos();
}

void clearPriceSource() {
  state().source.reset();
  dropMemos();
}

bool hasPriceSource() { return state().source.has_value(); }

void dropMemos() {
  auto& s = state();
  s.rows.clear();
  s.names.reset();
  s.types.reset();
}

std::shared_ptr<const PriceSeries> priceRows(const std::string& ticker) {
  auto base = baseRows(ticker);
  auto* scope = activeTransformer();
  if (!scope) return base;
  auto it = scope->rows.find(ticker);
  if (it != scope->rows.end() && it->second.base == base) return it->second.rows;
  const RowTransformer& t = scope->transform;
  auto rows =
      t.keeps && t.keeps(ticker) ? base : std::make_shared<const PriceSeries>(priceSeriesOf(t(ticker, base->rows())));
  scope->rows.insert_or_assign(ticker, TransformerScope::Made{base, rows});
  return rows;
}

std::shared_ptr<const PriceTables> priceTables(const std::string&, const std::shared_ptr<const PriceSeries>& rows) {
  return rows;
}

std::shared_ptr<const TickerMap> tickerNames() {
  const PriceSource& src = source();
  auto& s = state();
  if (!s.names) s.names = std::make_shared<const TickerMap>(src.readTickerNames ? src.readTickerNames() : TickerMap{});
  return s.names;
}

std::shared_ptr<const TickerMap> tickerTypes() {
  const PriceSource& src = source();
  auto& s = state();
  if (!s.types) s.types = std::make_shared<const TickerMap>(src.readTickerTypes ? src.readTickerTypes() : TickerMap{});
  return s.types;
}

RequestPrices::RequestPrices() : outer_(std::exchange(t_request, this)) {}

RequestPrices::~RequestPrices() { t_request = outer_; }

TemporaryRowTransformer::TemporaryRowTransformer(RequestPrices& request, RowTransformer transform) : request_(request) {
  auto scope = std::make_unique<TransformerScope>(TransformerScope{std::move(transform), {}});
  previous_ = std::exchange(request_.transformer_, std::move(scope));
}

TemporaryRowTransformer::~TemporaryRowTransformer() { request_.transformer_ = std::move(previous_); }

std::optional<double> priceAt(const PriceRows& rows, std::string_view date) {
  auto it = std::upper_bound(rows.begin(), rows.end(), date,
                             [](std::string_view d, const PriceRow& r) { return d < r.date; });
  if (it == rows.begin()) return std::nullopt;
  return std::prev(it)->close;
}

std::optional<double> priceAt(const PriceSeries& series, std::string_view date) {
  const size_t end = series.endOnOrBefore(date);
  if (end == 0) return std::nullopt;
  return series.closes[end - 1];
}

std::optional<double> latestPrice(const PriceRows& rows) {
  if (rows.empty()) return std::nullopt;
  return rows.back().close;
}

std::optional<double> latestPrice(const PriceSeries& series) {
  if (series.empty()) return std::nullopt;
  return series.closes.back();
}

std::optional<double> closeFor(const PriceRows& rows, const std::optional<std::string>& date) {
  return date ? priceAt(rows, *date) : latestPrice(rows);
}

std::optional<double> closeFor(const PriceSeries& series, const std::optional<std::string>& date) {
  return date ? priceAt(series, *date) : latestPrice(series);
}

}  // namespace corvena::engine
