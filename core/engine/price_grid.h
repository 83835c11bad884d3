// The wallet screen's price grid: every asset ticker's last close of each month, on one
// shared list of months, gaps filled forward from the last known month and backward from the
// first one (0 for a ticker without any close).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/engine/price_book.h"
#include "core/engine/series.h"

namespace corvena::engine {

struct PriceGrid {
  std::vector<std::string> months;                                  // "YYYY-MM", ascending
  std::vector<std::pair<std::string, std::vector<double>>> prices;  // in the order tickers first appear
};

// Tickers of the transactions that are not cash-flow kinds; closes × factor, rows up to
// `asOf` when given.
PriceGrid priceGrid(const SortedTxs& txs, double factor, const std::optional<std::string>& asOf, PriceBook& prices);

// {"priceMonths": [{m, y, mo}…], "prices": {ticker: […]}} fields, added to `out`.
void addPriceGrid(Json& out, const PriceGrid& grid);

}  // namespace corvena::engine
