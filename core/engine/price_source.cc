#include "core/engine/price_source.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"

namespace corvena::engine {

using TablesMemo = std::unordered_map<std::string, std::shared_ptr<const PriceTables>>;

// One transformer of a request, with the rows it made: each kept with the untransformed rows
// it was made from, so that rows re-read after a write (by any request) are transformed anew.
struct TransformerScope {
  RowTransformer transform;
  struct Made {
    std::shared_ptr<const PriceRows> base;
    std::shared_ptr<const PriceRows> rows;
  };
  std::unordered_map<std::string, Made> rows;
  TablesMemo tables;
};

namespace {

// The engine's part of the core context: shared by every request, under the core lock.
struct SourceState {
  std::optional<PriceSource> source;
  std::unordered_map<std::string, std::shared_ptr<const PriceRows>> rows;
  TablesMemo tables;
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

std::shared_ptr<const PriceRows> baseRows(const std::string& ticker) {
  const PriceSource& src = source();
  auto& memo = state().rows;
  auto it = memo.find(ticker);
  if (it != memo.end()) return it->second;
  PriceRows read = src.readPrices ? src.readPrices(ticker) : PriceRows{};
  // A row whose date is not `YYYY-MM-DD` (a synchronised database may bring any text) has no
  // place in a history that every lookup walks by date: it is left out of the engine's rows.
  std::erase_if(read, [](const PriceRow& r) { return !isIsoDate(r.date); });
  auto rows = std::make_shared<const PriceRows>(std::move(read));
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
  s.tables.clear();
  s.names.reset();
  s.types.reset();
}

std::shared_ptr<const PriceRows> priceRows(const std::string& ticker) {
  auto base = baseRows(ticker);
  auto* scope = activeTransformer();
  if (!scope) return base;
  auto it = scope->rows.find(ticker);
  if (it != scope->rows.end() && it->second.base == base) return it->second.rows;
  auto rows = std::make_shared<const PriceRows>(scope->transform(ticker, *base));
  scope->rows.insert_or_assign(ticker, TransformerScope::Made{base, rows});
  scope->tables.erase(ticker);
  return rows;
}

std::shared_ptr<const PriceTables> priceTables(const std::string& ticker,
                                               const std::shared_ptr<const PriceRows>& rows) {
  auto build = [&] { return std::make_shared<const PriceTables>(priceTablesOf(*rows)); };
  auto& s = state();
  auto* scope = activeTransformer();
  bool current = false;
  if (scope) {
    auto it = scope->rows.find(ticker);
    current = it != scope->rows.end() && it->second.rows == rows;
  } else {
    auto it = s.rows.find(ticker);
    current = it != s.rows.end() && it->second == rows;
  }
  if (!current) return build();
  TablesMemo& memo = scope ? scope->tables : s.tables;
  auto it = memo.find(ticker);
  if (it != memo.end()) return it->second;
  auto tables = build();
  memo.emplace(ticker, tables);
  return tables;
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
  auto scope = std::make_unique<TransformerScope>();
  scope->transform = std::move(transform);
  previous_ = std::exchange(request_.transformer_, std::move(scope));
}

TemporaryRowTransformer::~TemporaryRowTransformer() { request_.transformer_ = std::move(previous_); }

std::optional<double> priceAt(const PriceRows& rows, std::string_view date) {
  auto it = std::upper_bound(rows.begin(), rows.end(), date,
                             [](std::string_view d, const PriceRow& r) { return d < r.date; });
  if (it == rows.begin()) return std::nullopt;
  return std::prev(it)->close;
}

std::optional<double> latestPrice(const PriceRows& rows) {
  if (rows.empty()) return std::nullopt;
  return rows.back().close;
}

std::optional<double> closeFor(const PriceRows& rows, const std::optional<std::string>& date) {
  return date ? priceAt(rows, *date) : latestPrice(rows);
}

}  // namespace corvena::engine
