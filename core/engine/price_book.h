// A per-computation view of the price history: each ticker's rows read once through the given
// reader, closes found by binary search. Knows nothing of where the rows come from (the
// engine's price source, a simulation transformer or a test table).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/records.h"

namespace corvena::engine {

class PriceBook {
 public:
  // Answers a ticker's rows ascending by date (never null).
  using Rows = std::shared_ptr<const std::vector<PriceRow>>;
  using Reader = std::function<Rows(const std::string& ticker)>;
  explicit PriceBook(Reader reader) : reader_(std::move(reader)) {}

  // The ticker's rows; the cash ticker has none. The reference stays valid for the book's life.
  const std::vector<PriceRow>& rows(const std::string& ticker);
  // The close of the last row dated on or before `date`; none when every row is later.
  std::optional<double> closeAt(const std::string& ticker, std::string_view date);
  std::optional<double> latest(const std::string& ticker);

 private:
  Reader reader_;
  std::unordered_map<std::string, Rows> memo_;
};

// The index of the last row dated on or before `date`, or -1.
long lastRowOnOrBefore(const std::vector<PriceRow>& rows, std::string_view date);

}  // namespace corvena::engine
