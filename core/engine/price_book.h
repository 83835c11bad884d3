// A per-computation view of the price history: each ticker's rows read once through the given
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

// What a book derives from one ticker's rows: the dates packed as yyyymmdd, row by row, and
// the month-end closes. Built once per rows and shareable between books.
struct PriceTables {
  std::vector<int32_t> keys;
  MonthCloses months;
};
PriceTables priceTablesOf(const std::vector<PriceRow>& rows);

class PriceBook {
 public:
  // Answers a ticker's rows ascending by date (never null).
  using Rows = std::shared_ptr<const std::vector<PriceRow>>;
  using Reader = std::function<Rows(const std::string& ticker)>;
  // Answers the tables of a ticker's rows as given by the reader (never null); lets the
  // tables outlive one book.
  using Tables = std::shared_ptr<const PriceTables>;
  using TablesReader = std::function<Tables(const std::string& ticker, const Rows& rows)>;
  explicit PriceBook(Reader reader, TablesReader tables = nullptr)
      : reader_(std::move(reader)), tables_(std::move(tables)) {}

  // The ticker's rows; the cash ticker has none. The reference stays valid for the book's life.
  const std::vector<PriceRow>& rows(const std::string& ticker);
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

}  // namespace corvena::engine
