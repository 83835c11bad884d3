// One transfer as a unit: its two legs with the quantity the source still has available, and
// the edit that changes both legs together.
#include <algorithm>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/kinds.h"
#include "core/engine/transfers.h"

namespace corvena::api {
namespace {

constexpr const char* kTransferNotFound = "Traspaso no encontrado";

// Pointers into the vector given to findLegs: they hold only while that vector lives and is not
// resized or reordered. Writing through them changes the vector's own rows, which editTransfer
// relies on.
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
    // A row without a transfer id compares unequal to any text, so ordinary transactions are
    // skipped here.
    if (t.transferId != transferId) continue;
    if (t.type == engine::kTraspasoSalida && !legs.out) legs.out = &t;
    if (t.type == engine::kTraspasoEntrada && !legs.in) legs.in = &t;
    // Either leg's wallet is enough, so the same transfer can be reached from the source and from
    // the destination.
    if (t.walletId == walletId) inWallet = true;
  }
  if (!legs.out || !legs.in || !inWallet) return std::nullopt;
  return legs;
}

// What the source position holds without this transfer.
engine::TransferBasis basisWithout(const std::vector<Transaction>& txs, const Legs& legs,
                                   const std::string& transferId) {
  // The transfer's own legs must be left out, or its units would count as already gone. With 10
  // bought and 4 moved out by this transfer, a replay of all rows gives 6, while the edit has 10
  // to draw on. The replay has no cut-off date, so rows dated after the transfer count too.
  std::vector<Transaction> others;
  others.reserve(txs.size());
  for (const auto& t : txs) {
    if (t.transferId != transferId) others.push_back(t);
  }
  return engine::transferBasis(others, legs.out->walletId, legs.out->ticker);
}

// Gives an edit form both legs plus the source's quantity and average cost as they would be
// without this transfer.
void readTransfer(Request& req, Answer& ans) {
  const std::string& transferId = req.params["transferId"];
  std::vector<Transaction> txs = db::readTransactions();
  auto legs = findLegs(txs, req.params["id"], transferId);
  if (!legs) return sendError(ans, 404, kTransferNotFound);
  engine::TransferBasis basis = basisWithout(txs, *legs, transferId);
  ans.json(Json{{"salida", toJson(*legs->out)},
                {"entrada", toJson(*legs->in)},
                {"available", num(basis.qty)},
                {"avg", num(basis.avg)}});
}

// Validates first and touches the legs only once the new amounts are accepted. All the work is on
// rows read for this request, so a refusal leaves the stored transfer unchanged.
void editTransfer(Request& req, Answer& ans) {
  const std::string& transferId = req.params["transferId"];
  std::vector<Transaction> txs = db::readTransactions();
  auto legs = findLegs(txs, req.params["id"], transferId);
  if (!legs) return sendError(ans, 404, kTransferNotFound);
  if (auto problem = dateProblem(field(req, "date"), "date")) return sendError(ans, 400, *problem);
  const std::string date = *textOf(field(req, "date"));
  const double buyQty = numberOf(field(req, "buyQty"));
  // The units in are checked on their own before the rest of the request is gathered;
  // transferAmounts then judges it against the source's basis.
  if (auto units = engine::checkUnitsIn(buyQty); !units) return sendError(ans, 400, units.message());
  engine::TransferAsk ask;
  ask.unitsIn = buyQty;
  ask.unitsOut = numberOf(field(req, "sellQty"));  // an edit always states the units out
  ask.commission = numberOr(field(req, "commission"), 0);
  ask.marketPrice = numberOr(field(req, "marketPrice"), 0);
  ask.keptPrice = legs->out->price;
  auto amounts = engine::transferAmounts(basisWithout(txs, *legs, transferId), ask);
  if (!amounts) return sendError(ans, 400, amounts.message());

  Transaction& out = *legs->out;
  Transaction& in = *legs->in;
  // Both legs take the one date sent, so the units leave and arrive on the same day.
  out.date = date;
  in.date = date;
  engine::setLegAmounts(*amounts, out, in);
  // Both legs are elements of txs, so this single write carries the two changes together.
  db::writeTransactions(txs);
  ans.json(Json{{"salida", toJson(out)}, {"entrada", toJson(in)}});
}

}  // namespace

void addTransferRoutes(RouteSet& set) {
  set.add("GET", "/api/wallets/:id/transfers/:transferId", readTransfer);
  set.add("PUT", "/api/wallets/:id/transfers/:transferId", editTransfer);
}

}  // namespace corvena::api
