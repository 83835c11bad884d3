// The transfer rule: the position basis a transfer carries out of a wallet, and the amounts of
// its two legs (units, price, the carried cost that is the outgoing total, the incoming total)
// with the checks a requested transfer must pass and their messages. Shared by the transfer
// routes and the lot engine. It reads no store and makes no records: ids, wallets, dates and
// notes of the legs are the caller's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/common/result.h"

namespace corvena::engine {

struct TransferBasis {
  double qty = 0;  // units available
  double avg = 0;  // average unit cost
};
// Replays by date with a stable sort (same-day transactions keep the given order): "Compra" and
// "Reinversión" weigh in qty × price, "Traspaso entrada" its total, "Venta" and "Traspaso
// salida" take units away (floored at 0), "Split" with a factor above 0 scales both.
TransferBasis transferBasis(const std::vector<Transaction>& txs, const std::string& walletId,
                            const std::string& ticker);

// The units the incoming leg receives must be above 0: "buyQty debe ser > 0".
Status checkUnitsIn(double unitsIn);
// A new transfer needs units to move, more than 1e-10: "Posición de origen no encontrada".
Status checkSourceHolds(const TransferBasis& basis);

// What is asked of a transfer, as read from a request (numbers not yet checked).
struct TransferAsk {
  double unitsIn = 0;              // REQUIRES: checkUnitsIn passed
  std::optional<double> unitsOut;  // none: every unit available
  double commission = 0;           // paid on the incoming leg
  double marketPrice = 0;          // the legs' price when above 0 …
  double keptPrice = 0;            // … and this one otherwise
};

struct TransferAmounts {
  double unitsIn = 0;
  double unitsOut = 0;
  double price = 0;
  double commission = 0;
  double carried = 0;        // units out × average cost, in cents: the outgoing leg's total
  double incomingTotal = 0;  // carried + commission, in cents
};
// The first failing check gives the error, in this order: units out above 0 and at most the
// available units + 1e-9 ("sellQty debe estar entre 0 y la cantidad disponible"), a finite
// commission ("commission debe ser un número"), a finite market price ("marketPrice debe ser
// un número"), then every figure within the amount bound (core/common/money.h).
Result<TransferAmounts> transferAmounts(const TransferBasis& basis, const TransferAsk& ask);

// Sets `qty`, `price` and `total` of the outgoing leg and `qty`, `price`, `commission` and
// `total` of the incoming one; every other field is left as it is.
void setLegAmounts(const TransferAmounts& amounts, Transaction& out, Transaction& in);

}  // namespace corvena::engine
