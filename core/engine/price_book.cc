/*
 * Packs dated closes into parallel arrays of integer dates and prices, derives one close per
 * calendar month when the dates are in order, and finds closes by binary search. PriceBook's
 * lookups all go through entry(), which reads a ticker on first use and keeps the result in memo_,
 * so later calls see the same series.
 */
#include "core/engine/price_book.h"

#include <algorithm>
#include <functional>

#include "core/engine/date_keys.h"

namespace corvena::engine {

// Gathers the digits among the first ten characters without checking the form: "2024-03-15" gives
// 20240315, and text with no digits gives 0.
int32_t dateKey(std::string_view date) {
  int32_t key = 0;
  for (char c : date.substr(0, 10)) {
    if (c >= '0' && c <= '9') key = key * 10 + (c - '0');
  }
  return key;
}

// "2024-03" packs to 202403, then 2024 × 12 + 3 − 1 = 24290, the number monthOfKey gives for
// 20240315; the two must agree for month lookups to hit the right slot.
int monthNumber(std::string_view date) {
  int32_t key = dateKey(date.substr(0, 7));
  return key / 100 * 12 + key % 100 - 1;
}

namespace {

int monthOfKey(int32_t key) { return key / 10000 * 12 + key / 100 % 100 - 1; }

// The ten characters of a calendar date's key.
void writeDate(int32_t key, char* out) {
  const int y = key / 10000, m = key / 100 % 100, d = key % 100;
  out[0] = static_cast<char>('0' + y / 1000 % 10);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '-';
  out[5] = static_cast<char>('0' + m / 10);
  out[6] = static_cast<char>('0' + m % 10);
  out[7] = '-';
  out[8] = static_cast<char>('0' + d / 10);
  out[9] = static_cast<char>('0' + d % 10);
}

}  // namespace

std::string dateOfKey(int32_t key) {
  std::string out(10, '0');
  writeDate(key, out.data());
  return out;
}

std::optional<double> MonthCloses::at(int month) const {
  // back() below needs at least one element; a series whose rows are out of order has no month
  // closes and answers none here.
  if (closes.empty() || month < first) return std::nullopt;
  size_t i = static_cast<size_t>(month - first);
  return i < closes.size() ? closes[i] : closes.back();
}

PriceRow PriceSeries::row(size_t i) const { return PriceRow{dateOfKey(keys[i]), closes[i], std::nullopt}; }

std::vector<PriceRow> PriceSeries::rows() const {
  std::vector<PriceRow> out;
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out.push_back(row(i));
  return out;
}

size_t PriceSeries::endOnOrBefore(std::string_view date) const {
  // A date of the rows' own form compares as its key; any other text as text, against each
  // row's date written out.
  if (const int32_t key = orderedDateKey(date); key != kNoDateKey) {
    return static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), key) - keys.begin());
  }
  auto it = std::upper_bound(keys.begin(), keys.end(), date, [](std::string_view d, int32_t k) {
    char text[10];
    writeDate(k, text);
    return d < std::string_view(text, 10);
  });
  return static_cast<size_t>(it - keys.begin());
}

PriceSeries priceSeriesOf(std::vector<int32_t> keys, std::vector<double> closes) {
  PriceSeries s;
  s.keys = std::move(keys);
  s.closes = std::move(closes);
  // Equal neighbours clear this flag too, yet is_sorted below accepts them, so a series with a
  // repeated date still gets month closes.
  s.ascending = std::adjacent_find(s.keys.begin(), s.keys.end(), std::greater_equal<>()) == s.keys.end();
  // Month steps need rows in date order (as every reader answers them).
  if (s.keys.empty() || !std::is_sorted(s.keys.begin(), s.keys.end())) return s;
  MonthCloses& m = s.months;
  m.first = monthOfKey(s.keys.front());
  // One slot per month, both ends included: January to April 2024 is 24288 to 24291, four slots.
  m.closes.assign(static_cast<size_t>(monthOfKey(s.keys.back()) - m.first + 1), 0);
  int filled = m.first - 1;
  double last = s.closes.front();
  for (size_t i = 0; i < s.keys.size(); ++i) {
    const int month = monthOfKey(s.keys[i]);
    // With rows only in January and April, the April row first fills February and March with
    // January's last close, so `last` must change after this loop.
    for (; filled < month - 1; ++filled) m.closes[static_cast<size_t>(filled + 1 - m.first)] = last;
    last = s.closes[i];
    m.closes[static_cast<size_t>(month - m.first)] = last;
    filled = month;
  }
  return s;
}

PriceSeries priceSeriesOf(const std::vector<PriceRow>& rows) {
  std::vector<int32_t> keys;
  std::vector<double> closes;
  keys.reserve(rows.size());
  closes.reserve(rows.size());
  for (const PriceRow& r : rows) {
    // Skipping before either push keeps the two arrays parallel.
    if (!isCalendarDate(r.date)) continue;
    keys.push_back(orderedDateKey(r.date));
    closes.push_back(r.close);
  }
  return priceSeriesOf(std::move(keys), std::move(closes));
}

PriceSeries::PriceSeries(const std::vector<PriceRow>& rows) : PriceSeries(priceSeriesOf(rows)) {}

PriceBook::PriceBook(RowReader reader)
    : reader_([reader = std::move(reader)](const std::string& ticker) -> Rows {
        auto rows = reader(ticker);
        return std::make_shared<const PriceSeries>(rows ? priceSeriesOf(*rows) : PriceSeries{});
      }) {}

const PriceBook::MonthCloses& PriceBook::monthCloses(const std::string& ticker) { return entry(ticker).tables->months; }

// The cash ticker, or a book without a reader, gets an empty series and calls no reader. Without
// separate tables the series serves as its own. Entries are never erased and the map does not move
// them when it grows, so returned references stay valid.
PriceBook::Entry& PriceBook::entry(const std::string& ticker) {
  auto it = memo_.find(ticker);
  if (it != memo_.end()) return it->second;
  Entry e;
  const bool read = ticker != kCashTicker && reader_;
  if (read) e.rows = reader_(ticker);
  if (!e.rows) e.rows = std::make_shared<const PriceSeries>();
  if (read && tables_) e.tables = tables_(ticker, e.rows);
  if (!e.tables) e.tables = e.rows;
  return memo_.emplace(ticker, std::move(e)).first->second;
}

const PriceSeries& PriceBook::rows(const std::string& ticker) { return *entry(ticker).rows; }

std::optional<double> PriceBook::closeAt(const std::string& ticker, std::string_view date) {
  const Entry& e = entry(ticker);
  const auto& keys = e.tables->keys;
  // Needs ascending keys. With 20240102 and 20240105, asking for 2024-01-04 stops at index 1 and
  // answers the close at index 0.
  auto it = std::upper_bound(keys.begin(), keys.end(), dateKey(date));
  if (it == keys.begin()) return std::nullopt;
  return e.tables->closes[static_cast<size_t>(it - keys.begin()) - 1];
}

std::optional<double> PriceBook::latest(const std::string& ticker) {
  const auto& r = rows(ticker);
  if (r.empty()) return std::nullopt;
  return r.closes.back();
}

}  // namespace corvena::engine
