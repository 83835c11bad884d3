// The holdings and the cash ledger of one wallet advanced one transaction at a time, so that a
// single pass over the date-sorted transactions can stop at every month end or period start
// and read the state there. Each step applies the same rules as the holding replay and the cash
// ledger (average cost, splits, capital returns, shortfalls counted as contributions), in the
// same order, so a state read at a date equals a fresh replay to that date.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/records.h"

namespace corvena::engine {

namespace series_detail {
bool isCashKind(std::string_view type);      // Ingreso, Reintegro
bool isIncomeKind(std::string_view type);    // Dividendo, Interés
bool isCashFlowKind(std::string_view type);  // income and cash kinds
bool isTransferKind(std::string_view type);  // Traspaso salida / entrada
}  // namespace series_detail

struct RunningHolding {
  double qty = 0;
  double avgCost = 0;
};

struct DatedAmount {
  std::string date;
  double amount = 0;
};

class RunningBook {
 public:
  explicit RunningBook(double factor) : factor_(factor) {}

  // Applies one transaction (REQUIRES: dates non-decreasing across calls).
  void apply(const Transaction& tx);

  // ticker → state, in ticker order; tickers met only through income kinds have qty 0.
  const std::map<std::string, RunningHolding>& holdings() const { return holdings_; }
  double qtyOf(const std::string& ticker) const;
  // The cash ledger: balance after the last applied transaction, and its contribution flows
  // (deposits and covered shortfalls negative, withdrawals positive), in date order.
  double cashBalance() const { return balance_; }
  const std::vector<DatedAmount>& cashFlows() const { return cashFlows_; }

 private:
  double factor_;
  std::map<std::string, RunningHolding> holdings_;
  double balance_ = 0;
  std::vector<DatedAmount> cashFlows_;
};

// The wallet's transactions dated on or before `upTo` (all when empty), stable-sorted by date.
std::vector<const Transaction*> sortedUpTo(const std::vector<Transaction>& txs, std::string_view upTo);
std::vector<const Transaction*> sortedUpTo(const std::vector<const Transaction*>& txs, std::string_view upTo);

}  // namespace corvena::engine
