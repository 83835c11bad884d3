// Month-by-month figures of wallets: the value series (positions at month-end prices plus
// cash), the net-contribution series, the patrimony sum over wallets, monthly returns and the
// buy contributions. Each wallet is walked once over its date-sorted transactions, reading the
// running holdings at every month end, so the cost grows with transactions + months × holdings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common/records.h"
#include "core/engine/price_book.h"

namespace corvena::engine {
struct CashLedger;
class ReplayTable;
}  // namespace corvena::engine

namespace corvena::engine {

struct MonthPoint {
  std::string ym;
  std::string label;
  double value = 0;
  double cost = 0;
};

// One wallet's transactions dated on or before the reference date in replay order
// (replayOrder of core/engine/positions.h).
using SortedTxs = std::vector<const Transaction*>;

// From the month of the first transaction to the month of `refDate`: value = Σ qty × (close at
// the month end × factor, or average cost without a close) + the cash balance of a cash wallet;
// cost = Σ qty × average cost. The month of the reference date is valued at the reference date.
// `ledger`, when given, is cashLedger(txs, factor) already built.
std::vector<MonthPoint> monthlyValueSeries(const SortedTxs& txs, double factor, bool cash, const std::string& refDate,
                                           PriceBook& prices, const CashLedger* ledger = nullptr);
// The same over rows of a table of the transactions (`rows` one wallet's, in replay order).
std::vector<MonthPoint> monthlyValueSeries(const ReplayTable& table, std::span<const uint32_t> rows, double factor,
                                           bool cash, const std::string& refDate, PriceBook& prices,
                                           const CashLedger* ledger = nullptr);

// How a transfer leg counts in the net contributions: at the cost it carries (`total`), or at
// its quantity × the close at its date when there is one (used by the monthly returns).
enum class TransferValue { Carried, AtMarket };

// Net contributions at the end of each "YYYY-MM" of `yms` (ascending): a cash wallet counts its
// cash-ledger contribution flows; any other wallet adds buys and incoming transfers and takes off
// every other kind except splits, reinvestments and cash movements. `ledger`, when given, is
// cashLedger(txs, factor) already built.
std::vector<double> netContributions(const SortedTxs& txs, double factor, bool cash,
                                     const std::vector<std::string>& yms, PriceBook& prices,
                                     TransferValue transfers = TransferValue::Carried,
                                     const CashLedger* ledger = nullptr);

// The month-by-month sum of several wallets' value series, ascending by month.
std::vector<MonthPoint> patrimonySeries(const std::vector<std::vector<MonthPoint>>& perWallet);

struct MonthReturn {
  std::string ym;
  std::string label;
  double pct = 0;
};
// The last 12 monthly returns of a value series and its net contributions (aligned), flows
// taken out: ((value − flow) ÷ previous value − 1) × 100, 0 when the previous value is ≤ 0.
std::vector<MonthReturn> monthlyReturns(const std::vector<MonthPoint>& values,
                                        const std::vector<double>& contributions);

struct BuyContributions {
  std::vector<MonthPoint> byMonth;         // months with buys, ascending, the last 12
  std::array<double, 12> byCalendarMonth;  // January … December over all years, whole numbers
  double total = 0;
};
// Only buys count: incoming transfers and reinvestments are not new money here.
// `txs` pairs each transaction (on or before the reference date) with its wallet factor.
BuyContributions buyContributions(const std::vector<std::pair<const Transaction*, double>>& txs);

}  // namespace corvena::engine
