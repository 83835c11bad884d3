/*
 * Replays one wallet's rows of one ticker in date order to get the units held and their average
 * cost. Units coming in move the average; sales and transfers out lower only the quantity. Buying
 * 10 at 5 and then 10 at 7 gives 20 units at an average of 6, and selling 5 leaves 15 at 6.
 */
#include "core/api/wallet_rules.h"

#include <algorithm>

namespace corvena::api {

TransferBasis transferBasis(const std::vector<Transaction>& txs, const std::string& walletId,
                            const std::string& ticker) {
  std::vector<const Transaction*> own;
  for (const auto& t : txs) {
    if (t.walletId == walletId && t.ticker == ticker) own.push_back(&t);
  }
  // Stable, so rows with the same date are replayed in the order they were given.
  std::stable_sort(own.begin(), own.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date < b->date; });
  TransferBasis b;
  auto addUnits = [&b](double units, double cost) {
    double next = b.qty + units;
    b.avg = next > 0 ? (b.qty * b.avg + cost) / next : 0;
    b.qty = next;
  };
  for (const Transaction* t : own) {
    if (t->type == "Compra" || t->type == "Reinversión") {
      addUnits(t->qty, t->qty * t->price);
    } else if (t->type == "Traspaso entrada") {
      addUnits(t->qty, t->total);
    } else if (t->type == "Venta" || t->type == "Traspaso salida") {
      // Floored at zero, so selling more than is held leaves no negative units to distort the next
      // average.
      b.qty = std::max(0.0, b.qty - t->qty);
    } else if (t->type == "Split" && t->qty > 0) {
      // The row's qty is the split ratio: with 2, 10 units at 6 become 20 at 3, and the total cost
      // is unchanged.
      b.qty *= t->qty;
      b.avg /= t->qty;
    }
  }
  return b;
}

}  // namespace corvena::api
