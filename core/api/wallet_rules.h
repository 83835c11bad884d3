// The position basis a transfer carries out of a wallet (`transferBasis`): units available and
// their average unit cost, replayed from the wallet's transactions of one ticker. Used only by
// the transfer routes; every other figure of a position is the engine's (core/engine).
#pragma once

#include <string>
#include <vector>

#include "core/common/records.h"

namespace corvena::api {

struct TransferBasis {
  double qty = 0;  // units available
  double avg = 0;  // average unit cost
};
// Replays by date with a stable sort (same-day transactions keep the given order): "Compra" and
// "Reinversión" weigh in qty × price, "Traspaso entrada" its total, "Venta" and "Traspaso
// salida" take units away (floored at 0), "Split" with a factor above 0 scales both.
TransferBasis transferBasis(const std::vector<Transaction>& txs, const std::string& walletId,
                            const std::string& ticker);

}  // namespace corvena::api
