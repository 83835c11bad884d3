#include "core/engine/price_book.h"

#include <algorithm>

namespace corvena::engine {

long lastRowOnOrBefore(const std::vector<PriceRow>& rows, std::string_view date) {
  auto it = std::upper_bound(rows.begin(), rows.end(), date,
                             [](std::string_view d, const PriceRow& r) { return d < std::string_view(r.date); });
  return static_cast<long>(it - rows.begin()) - 1;
}

const std::vector<PriceRow>& PriceBook::rows(const std::string& ticker) {
  auto it = memo_.find(ticker);
  if (it != memo_.end()) return *it->second;
  Rows read;
  if (ticker != kCashTicker && reader_) read = reader_(ticker);
  if (!read) read = std::make_shared<const std::vector<PriceRow>>();
  return *memo_.emplace(ticker, std::move(read)).first->second;
}

std::optional<double> PriceBook::closeAt(const std::string& ticker, std::string_view date) {
  const auto& r = rows(ticker);
  long i = lastRowOnOrBefore(r, date);
  if (i < 0) return std::nullopt;
  return r[static_cast<size_t>(i)].close;
}

std::optional<double> PriceBook::latest(const std::string& ticker) {
  const auto& r = rows(ticker);
  if (r.empty()) return std::nullopt;
  return r.back().close;
}

}  // namespace corvena::engine
