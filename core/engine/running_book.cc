/*
 * Advances one wallet's cash balance and average-cost holdings by one transaction at a time,
 * choosing the rule by the type text. RunningBook::apply settles the cash side first and then the
 * holding, scaling money by factor_ as it goes in, so the stored figures need no further
 * conversion. sortedUpTo supplies transactions in the ascending date order that apply requires.
 */
#include "core/engine/running_book.h"

#include <algorithm>

namespace corvena::engine {

namespace series_detail {
bool isCashKind(std::string_view t) { return t == "Ingreso" || t == "Reintegro"; }
bool isIncomeKind(std::string_view t) { return t == "Dividendo" || t == "Interés"; }
bool isCashFlowKind(std::string_view t) { return isCashKind(t) || isIncomeKind(t); }
bool isTransferKind(std::string_view t) { return t == "Traspaso salida" || t == "Traspaso entrada"; }
}  // namespace series_detail

using namespace series_detail;

void RunningBook::apply(const Transaction& tx) {
  const std::string& t = tx.type;
  const double f = factor_;

  // Cash ledger.
  double effect = 0;
  if (t == "Ingreso" || t == "Venta" || t == "Dividendo" || t == "Interés" || t == "Devolución capital") {
    effect = tx.total;
  } else if (t == "Reintegro" || t == "Compra") {
    effect = -tx.total;
  } else if (t == "Traspaso entrada") {
    effect = -tx.commission;
  }
  // Types without a cash effect, such as a split, add 0 here.
  balance_ += effect * f;
  if (t == "Ingreso") cashFlows_.push_back({tx.date, -tx.total * f});
  if (t == "Reintegro") cashFlows_.push_back({tx.date, tx.total * f});
  // With a balance of 50, a purchase of 80 at factor 1 adds a flow of -30 and the balance restarts
  // at 0.
  if (balance_ < -0.005) {
    cashFlows_.push_back({tx.date, balance_});
    balance_ = 0;
  }

  // Holdings (average cost).
  if (isCashKind(t)) return;
  // Creates the entry when missing, so a dividend on an unknown ticker leaves a holding with 0
  // units.
  RunningHolding& h = holdings_[tx.ticker];
  if (t == "Compra" || t == "Reinversión" || t == "Traspaso entrada") {
    double q = h.qty + tx.qty;
    h.avgCost = q > 0 ? (h.qty * h.avgCost + tx.total * f) / q : 0;
    h.qty = q;
  } else if (t == "Venta" || t == "Traspaso salida") {
    // Selling more than is held stops at 0 instead of going negative.
    h.qty = std::max(0.0, h.qty - tx.qty);
  } else if (t == "Split") {
    if (tx.qty > 0) {
      h.qty *= tx.qty;
      h.avgCost /= tx.qty;
    }
  } else if (t == "Devolución capital") {
    if (h.qty > 0) h.avgCost = std::max(0.0, h.avgCost - tx.total * f / h.qty);
  }
}

double RunningBook::qtyOf(const std::string& ticker) const {
  // Uses find rather than indexing, so asking about an unknown ticker adds no entry.
  auto it = holdings_.find(ticker);
  return it == holdings_.end() ? 0 : it->second.qty;
}

std::vector<const Transaction*> sortedUpTo(const std::vector<const Transaction*>& txs, std::string_view upTo) {
  std::vector<const Transaction*> out;
  out.reserve(txs.size());
  for (const Transaction* tx : txs) {
    // Dates compare as plain text, which matches calendar order for dates written as YYYY-MM-DD.
    if (upTo.empty() || std::string_view(tx->date) <= upTo) out.push_back(tx);
  }
  // The sort must be stable: same-day transactions keep their given order, and apply can give
  // different results if a sale and a purchase swap.
  std::stable_sort(out.begin(), out.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date < b->date; });
  return out;
}

std::vector<const Transaction*> sortedUpTo(const std::vector<Transaction>& txs, std::string_view upTo) {
  std::vector<const Transaction*> ptrs;
  ptrs.reserve(txs.size());
  for (const auto& tx : txs) ptrs.push_back(&tx);
  return sortedUpTo(ptrs, upTo);
}

}  // namespace corvena::engine
