// A per-computation view of the price history: each ticker's series read once through the given
// reader, closes found by binary search over the dates packed as integers (yyyymmdd). Knows nothing of where the rows
// come from (the engine's price source, a simulation transformer or a test table).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/records.h"

namespace corvena::engine {

// The close at the end of each calendar month, for walks that step month by month: month
// numbers are y × 12 + (m − 1); before the first row there is none, after the last row the
// last close holds.
struct MonthCloses {
  int first = 0;
  std::vector<double> closes;  // from month `first` to the month of the last row
  std::optional<double> at(int month) const;
};

// One ticker's price history as the engine reads it, compact: the date of each row packed as
// yyyymmdd (every date a calendar `YYYY-MM-DD`), its close in a parallel array, and the
// month-end closes derived from them. Rows keep the order they were given in (ascending from
// every reader). Built once and shared, never changed afterwards.
struct PriceSeries {
  PriceSeries() = default;
  // The calendar-dated rows of records, in their order (as priceSeriesOf).
  PriceSeries(const std::vector<PriceRow>& rows);  // NOLINT(google-explicit-constructor)

  std::vector<int32_t> keys;
  std::vector<double> closes;
  MonthCloses months;
  bool ascending = true;  // the keys in strictly ascending order (as every reader answers them)

  size_t size() const { return keys.size(); }
  bool empty() const { return keys.empty(); }
  // Row i as a record (its date written out again; no adjusted close).
  PriceRow row(size_t i) const;
  PriceRow front() const { return row(0); }
  PriceRow back() const { return row(keys.size() - 1); }
  std::vector<PriceRow> rows() const;
  // The position after the last row whose date is on or before `date` (the rows ascending);
  // `date` compared as text against each row's date.
  size_t endOnOrBefore(std::string_view date) const;
};

// The series of parallel dates and closes; the month-end closes are derived from them.
// REQUIRES: equal lengths, every key a calendar date's.
PriceSeries priceSeriesOf(std::vector<int32_t> keys, std::vector<double> closes);
// The series of records, in their order; a row whose date is not a calendar `YYYY-MM-DD` (a
// synchronised row may carry any text) has no place in it and is left out.
PriceSeries priceSeriesOf(const std::vector<PriceRow>& rows);

// The tables a book derives from a ticker's rows are the series itself.
using PriceTables = PriceSeries;
inline PriceTables priceTablesOf(const std::vector<PriceRow>& rows) { return priceSeriesOf(rows); }

class PriceBook {
 public:
  // Answers a ticker's series (never null).
  using Rows = std::shared_ptr<const PriceSeries>;
  using Reader = std::function<Rows(const std::string& ticker)>;
  // Answers a ticker's rows as records ascending by date (never null); read into a series once.
  using RowReader = std::function<std::shared_ptr<const std::vector<PriceRow>>(const std::string& ticker)>;
  // Answers the tables of a ticker's series as given by the reader (never null); lets the
  // tables outlive one book.
  using Tables = std::shared_ptr<const PriceTables>;
  using TablesReader = std::function<Tables(const std::string& ticker, const Rows& rows)>;
  explicit PriceBook(Reader reader, TablesReader tables = nullptr)
      : reader_(std::move(reader)), tables_(std::move(tables)) {}
  explicit PriceBook(RowReader reader);

  // The ticker's series; the cash ticker has none. The reference stays valid for the book's life.
  const PriceSeries& rows(const std::string& ticker);
  // The close of the last row dated on or before `date`; none when every row is later.
  std::optional<double> closeAt(const std::string& ticker, std::string_view date);
  std::optional<double> latest(const std::string& ticker);

  using MonthCloses = engine::MonthCloses;
  const MonthCloses& monthCloses(const std::string& ticker);

 private:
  struct Entry {
    Rows rows;
    Tables tables;
  };
  Entry& entry(const std::string& ticker);
  Reader reader_;
  TablesReader tables_;
  std::unordered_map<std::string, Entry> memo_;
};

// "YYYY-MM-DD" as yyyymmdd (the order of the text is the order of the number).
int32_t dateKey(std::string_view date);
// y × 12 + (m − 1) of a "YYYY-MM…" text.
int monthNumber(std::string_view date);
// The "YYYY-MM-DD" text of a calendar date's key.
std::string dateOfKey(int32_t key);

}  // namespace corvena::engine
