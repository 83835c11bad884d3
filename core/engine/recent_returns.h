// Recent returns (today, 7 days, 1 month, year to date) of each ticker of a wallet: what the
// position gained over each period, with the money put in during the period counted in the
// base rather than as gain and dividends counted as gain. One pass over the transactions reads
// the holdings at every period start.
#pragma once

#include <map>
#include <string>

#include "core/common/json.h"
#include "core/engine/price_book.h"
#include "core/engine/series.h"

namespace corvena::engine {

struct PeriodReturn {
  double gain = 0;
  double base = 0;
  double flow = 0;
};

struct RecentReturns {
  PeriodReturn d, w, m, ytd;
  RecentReturns& operator+=(const RecentReturns& other);
};

// ticker → its RecentReturns, for the wallet's transactions on or before `refDate` (sorted);
// cash movements are left out.
std::map<std::string, RecentReturns> recentReturnsByTicker(const SortedTxs& txs, double factor,
                                                           const std::string& refDate, PriceBook& prices);
// The same over rows of a table of the transactions (`rows` one wallet's, in replay order).
std::map<std::string, RecentReturns> recentReturnsByTicker(const ReplayTable& table, std::span<const uint32_t> rows,
                                                           double factor, const std::string& refDate,
                                                           PriceBook& prices);
// The wallet's RecentReturns: the sum over its tickers.
RecentReturns sumRecent(const std::map<std::string, RecentReturns>& byTicker);

Json toJson(const RecentReturns& r);

}  // namespace corvena::engine
