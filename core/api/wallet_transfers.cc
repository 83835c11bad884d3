// One transfer as a unit: its two legs with the quantity the source still has available, and
// the edit that changes both legs together.
#include <algorithm>
#include <cmath>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/api/wallet_rules.h"
#include "core/common/money.h"
#include "core/common/records_json.h"
#include "core/db/db.h"

namespace corvena::api {
namespace {

constexpr const char* kTransferNotFound = "Traspaso no encontrado";

struct Legs {
  Transaction* out = nullptr;
  Transaction* in = nullptr;
};

// The legs of a transfer, when it has both and one of them is in the wallet.
std::optional<Legs> findLegs(std::vector<Transaction>& txs, const std::string& walletId,
                             const std::string& transferId) {
  Legs legs;
  bool inWallet = false;
  for (auto& t : txs) {
    if (t.transferId != transferId) continue;
    if (t.type == "Traspaso salida" && !legs.out) legs.out = &t;
    if (t.type == "Traspaso entrada" && !legs.in) legs.in = &t;
    if (t.walletId == walletId) inWallet = true;
  }
  if (!legs.out || !legs.in || !inWallet) return std::nullopt;
  return legs;
}

// What the source position holds without this transfer.
TransferBasis basisWithout(const std::vector<Transaction>& txs, const Legs& legs, const std::string& transferId) {
  std::vector<Transaction> others;
  others.reserve(txs.size());
  for (const auto& t : txs) {
    if (t.transferId != transferId) others.push_back(t);
  }
  return transferBasis(others, legs.out->walletId, legs.out->ticker);
}

void readTransfer(Request& req, Answer& ans) {
  const std::string& transferId = req.params["transferId"];
  std::vector<Transaction> txs = db::readTransactions();
  auto legs = findLegs(txs, req.params["id"], transferId);
  if (!legs) return sendError(ans, 404, kTransferNotFound);
  TransferBasis basis = basisWithout(txs, *legs, transferId);
  ans.json(Json{{"salida", toJson(*legs->out)},
                {"entrada", toJson(*legs->in)},
                {"available", num(basis.qty)},
                {"avg", num(basis.avg)}});
}

void editTransfer(Request& req, Answer& ans) {
  const std::string& transferId = req.params["transferId"];
  std::vector<Transaction> txs = db::readTransactions();
  auto legs = findLegs(txs, req.params["id"], transferId);
  if (!legs) return sendError(ans, 404, kTransferNotFound);
  if (auto problem = dateProblem(field(req, "date"), "date")) return sendError(ans, 400, *problem);
  const std::string date = *textOf(field(req, "date"));
  const double buyQty = numberOf(field(req, "buyQty"));
  if (!(buyQty > 0)) return sendError(ans, 400, "buyQty debe ser > 0");
  TransferBasis basis = basisWithout(txs, *legs, transferId);
  const double sellQty = numberOf(field(req, "sellQty"));
  if (!(sellQty > 0) || sellQty > basis.qty + 1e-9) {
    return sendError(ans, 400, "sellQty debe estar entre 0 y la cantidad disponible");
  }
  const double commission = numberOr(field(req, "commission"), 0);
  if (!std::isfinite(commission)) return sendError(ans, 400, "commission debe ser un número");
  const double marketPrice = numberOr(field(req, "marketPrice"), 0);
  if (!std::isfinite(marketPrice)) return sendError(ans, 400, "marketPrice debe ser un número");

  const double price = marketPrice > 0 ? marketPrice : legs->out->price;
  const double carried = roundCents(sellQty * basis.avg);
  Transaction& out = *legs->out;
  Transaction& in = *legs->in;
  out.date = date;
  out.qty = sellQty;
  out.price = price;
  out.total = carried;
  in.date = date;
  in.qty = buyQty;
  in.price = price;
  in.commission = commission;
  in.total = roundCents(carried + commission);
  db::writeTransactions(txs);
  ans.json(Json{{"salida", toJson(out)}, {"entrada", toJson(in)}});
}

}  // namespace

void addTransferRoutes(RouteSet& set) {
  set.add("GET", "/api/wallets/:id/transfers/:transferId", readTransfer);
  set.add("PUT", "/api/wallets/:id/transfers/:transferId", editTransfer);
}

}  // namespace corvena::api
