#include "core/engine/price_book.h"

#include <algorithm>

#include "core/common/dates.h"

namespace corvena::engine {

int32_t dateKey(std::string_view date) {
  int32_t key = 0;
  for (char c : date.substr(0, 10)) {
    if (c >= '0' && c <= '9') key = key * 10 + (c - '0');
  }
  return key;
}

int monthNumber(std::string_view date) {
  int32_t key = dateKey(date.substr(0, 7));
  return key / 100 * 12 + key % 100 - 1;
}

std::optional<double> MonthCloses::at(int month) const {
  if (closes.empty() || month < first) return std::nullopt;
  size_t i = static_cast<size_t>(month - first);
  return i < closes.size() ? closes[i] : closes.back();
}

PriceTables priceTablesOf(const std::vector<PriceRow>& rows) {
  PriceTables t;
  t.keys.reserve(rows.size());
  for (const auto& r : rows) t.keys.push_back(dateKey(r.date));
  MonthCloses& m = t.months;
  // Month steps need rows in date order (as every reader answers them). They are taken from
  // the rows dated `YYYY-MM-DD` only: another text, which a synchronised row may carry, has no
  // month and could give a number outside the steps.
  if (rows.empty() || !std::is_sorted(t.keys.begin(), t.keys.end())) return t;
  auto dated = [](const PriceRow& r) { return isIsoDate(r.date); };
  auto front = std::find_if(rows.begin(), rows.end(), dated);
  if (front == rows.end()) return t;
  auto back = std::find_if(rows.rbegin(), rows.rend(), dated);
  m.first = monthNumber(front->date);
  m.closes.assign(static_cast<size_t>(monthNumber(back->date) - m.first + 1), 0);
  int filled = m.first - 1;
  double last = front->close;
  for (auto it = front; it != back.base(); ++it) {
    if (!dated(*it)) continue;
    int month = monthNumber(it->date);
    for (; filled < month - 1; ++filled) m.closes[static_cast<size_t>(filled + 1 - m.first)] = last;
    last = it->close;
    m.closes[static_cast<size_t>(month - m.first)] = last;
    filled = month;
  }
  return t;
}

const PriceBook::MonthCloses& PriceBook::monthCloses(const std::string& ticker) { return entry(ticker).tables->months; }

PriceBook::Entry& PriceBook::entry(const std::string& ticker) {
  auto it = memo_.find(ticker);
  if (it != memo_.end()) return it->second;
  Entry e;
  const bool read = ticker != kCashTicker && reader_;
  if (read) e.rows = reader_(ticker);
  if (!e.rows) e.rows = std::make_shared<const std::vector<PriceRow>>();
  if (read && tables_) e.tables = tables_(ticker, e.rows);
  if (!e.tables) e.tables = std::make_shared<const PriceTables>(priceTablesOf(*e.rows));
  return memo_.emplace(ticker, std::move(e)).first->second;
}

const std::vector<PriceRow>& PriceBook::rows(const std::string& ticker) { return *entry(ticker).rows; }

std::optional<double> PriceBook::closeAt(const std::string& ticker, std::string_view date) {
  const Entry& e = entry(ticker);
  const auto& keys = e.tables->keys;
  auto it = std::upper_bound(keys.begin(), keys.end(), dateKey(date));
  if (it == keys.begin()) return std::nullopt;
  return (*e.rows)[static_cast<size_t>(it - keys.begin()) - 1].close;
}

std::optional<double> PriceBook::latest(const std::string& ticker) {
  const auto& r = rows(ticker);
  if (r.empty()) return std::nullopt;
  return r.back().close;
}

}  // namespace corvena::engine
