/*
 * Works out the figures of a transfer that moves cost, not market value. The source position is
 * replayed into a quantity and an average cost, the request is checked against them, and both legs
 * are filled from one result. transferAmounts does not test the incoming units or the minimum
 * holding, so checkUnitsIn must pass first and checkSourceHolds is the caller's to run for a new
 * transfer.
 */
#include "core/engine/transfers.h"

#include <algorithm>
#include <cmath>

#include "core/common/money.h"
#include "core/engine/kinds.h"

namespace corvena::engine {

TransferBasis transferBasis(const std::vector<Transaction>& txs, const std::string& walletId,
                            const std::string& ticker) {
  std::vector<const Transaction*> own;
  for (const auto& t : txs) {
    if (t.walletId == walletId && t.ticker == ticker) own.push_back(&t);
  }
  std::stable_sort(own.begin(), own.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date < b->date; });
  TransferBasis b;
  // Ten units at 5 plus ten more costing 70 give (50 + 70) / 20 = 6. A quantity not above 0 resets
  // the average and avoids dividing by zero.
  auto addUnits = [&b](double units, double cost) {
    double next = b.qty + units;
    b.avg = next > 0 ? (b.qty * b.avg + cost) / next : 0;
    b.qty = next;
  };
  for (const Transaction* t : own) {
    if (t->type == kCompra || t->type == kReinversion) {
      addUnits(t->qty, t->qty * t->price);
    } else if (t->type == kTraspasoEntrada) {
      addUnits(t->qty, t->total);
    } else if (t->type == kVenta || t->type == kTraspasoSalida) {
      // Taking units away leaves the average unit cost unchanged.
      b.qty = std::max(0.0, b.qty - t->qty);
    } else if (t->type == kSplit && t->qty > 0) {
      b.qty *= t->qty;
      b.avg /= t->qty;
    }
  }
  return b;
}

Status checkUnitsIn(double unitsIn) {
  if (!(unitsIn > 0)) return Err("buyQty debe ser > 0");
  return Status::Ok();
}

Status checkSourceHolds(const TransferBasis& basis) {
  if (!(basis.qty > 1e-10)) return Err("Posición de origen no encontrada");
  return Status::Ok();
}

Result<TransferAmounts> transferAmounts(const TransferBasis& basis, const TransferAsk& ask) {
  TransferAmounts a;
  a.unitsOut = ask.unitsOut.value_or(basis.qty);
  // The negated test also refuses NaN, and the margin lets a full transfer pass despite rounding
  // in the replayed quantity.
  if (!(a.unitsOut > 0) || a.unitsOut > basis.qty + 1e-9) {
    return Err("sellQty debe estar entre 0 y la cantidad disponible");
  }
  if (!std::isfinite(ask.commission)) return Err("commission debe ser un número");
  if (!std::isfinite(ask.marketPrice)) return Err("marketPrice debe ser un número");
  a.unitsIn = ask.unitsIn;
  a.commission = ask.commission;
  a.price = ask.marketPrice > 0 ? ask.marketPrice : ask.keptPrice;
  a.carried = roundCents(a.unitsOut * basis.avg);
  a.incomingTotal = roundCents(a.carried + a.commission);
  // Products are checked before rounding too, so both factors and results must be within the
  // limit.
  if (!withinAmountLimit({a.unitsIn, a.unitsOut, a.price, a.commission, a.unitsIn * a.price, a.unitsOut * a.price,
                          a.unitsOut * basis.avg, a.carried + a.commission})) {
    return Err(kAmountOutOfRange);
  }
  return a;
}

void setLegAmounts(const TransferAmounts& amounts, Transaction& out, Transaction& in) {
  out.qty = amounts.unitsOut;
  out.price = amounts.price;
  out.total = amounts.carried;
  in.qty = amounts.unitsIn;
  in.price = amounts.price;
  in.commission = amounts.commission;
  in.total = amounts.incomingTotal;
}

}  // namespace corvena::engine
