// Whole positions of a wallet: delete, rename the ticker everywhere, move to another wallet of
// the same holder, and transfer into another asset or wallet as two linked legs.
#include <algorithm>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/common/ids.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/holders.h"
#include "core/engine/kinds.h"
#include "core/engine/transfers.h"

namespace corvena::api {
namespace {

// Edits whole positions, meaning all transactions and the setting that share a wallet id and
// ticker. The handlers check the request first, then change copies of the stored lists and write
// them in one batch; a rename is left to a single database call. Move and transfer also look up
// both wallets in the user's own scope, which keeps a target wallet of another user out of reach.
// The pointer returned here leads into the given vector, or is null when no id matches, so it is
// valid only while that vector lives unchanged.
const Wallet* findWallet(const std::vector<Wallet>& wallets, const std::string& id) {
  auto it = std::find_if(wallets.begin(), wallets.end(), [&](const Wallet& w) { return w.id == id; });
  return it == wallets.end() ? nullptr : &*it;
}

void deletePosition(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  const std::string& ticker = req.params["ticker"];
  std::vector<Transaction> txs = db::readTransactions();
  // Both conditions are needed: the same ticker in other wallets, and other tickers in this one,
  // must stay.
  std::erase_if(txs, [&](const Transaction& t) { return t.walletId == id && t.ticker == ticker; });
  std::vector<AssetSetting> overrides = db::readOverrides();
  std::erase_if(overrides, [&](const AssetSetting& s) { return s.walletId == id && s.ticker == ticker; });
  db::batchWrites([&] {
    db::writeTransactions(txs);
    db::writeOverrides(overrides);
  });
  ans.status(204).end();
}

void renamePosition(Request& req, Answer& ans) {
  std::string newTicker = upper(trim(textOf(field(req, "newTicker")).value_or("")));
  if (newTicker.empty()) return sendError(ans, 400, "Se requiere newTicker");
  // The wallet id is not passed on, so the rename is not confined to the wallet named in the path.
  db::renameTickerEverywhere(req.params["ticker"], newTicker);
  ans.status(204).end();
}

void movePosition(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  const std::string& ticker = req.params["ticker"];
  std::string target = textOf(field(req, "targetWalletId")).value_or("");
  // Refusing the same wallet matters below: with target equal to id, the setting would be found as
  // the target's own and then erased.
  if (target.empty() || target == id) return sendError(ans, 400, "targetWalletId inválido");
  const auto scope = db::sharedUserScope(req.userId);
  const Wallet* source = findWallet(scope->wallets, id);
  const Wallet* dest = findWallet(scope->wallets, target);
  if (!dest || !source) return sendError(ans, 404, "Wallet destino no encontrado");
  // A move rewrites the wallet on past transactions, which would give them to another holder. It
  // is therefore refused, with no field to override it, unlike in transferPosition.
  if (engine::ownerKey(source->owner) != engine::ownerKey(dest->owner)) {
    return sendError(ans, 409,
                     "La cartera destino es de otro titular: mover reescribiría el historial. Si el activo ha "
                     "cambiado de manos, regístralo como una transmisión con su fecha.");
  }
  std::vector<Transaction> txs = db::readTransactions();
  for (auto& t : txs) {
    if (t.walletId == id && t.ticker == ticker) t.walletId = target;
  }
  std::vector<AssetSetting> overrides = db::readOverrides();
  // Each wallet should end up with one setting per ticker. If the target already has one, it wins
  // and the source's is dropped; otherwise the source's setting is handed over by changing its
  // wallet id.
  bool targetHasSetting = std::any_of(overrides.begin(), overrides.end(), [&](const AssetSetting& s) {
    return s.walletId == target && s.ticker == ticker;
  });
  if (targetHasSetting) {
    std::erase_if(overrides, [&](const AssetSetting& s) { return s.walletId == id && s.ticker == ticker; });
  } else {
    for (auto& s : overrides) {
      if (s.walletId == id && s.ticker == ticker) s.walletId = target;
    }
  }
  db::batchWrites([&] {
    db::writeTransactions(txs);
    db::writeOverrides(overrides);
  });
  ans.status(204).end();
}

void transferPosition(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  const std::string& ticker = req.params["ticker"];
  std::string targetAsset = upper(trim(textOf(field(req, "targetAsset")).value_or("")));
  if (targetAsset.empty()) return sendError(ans, 400, "Se requiere targetAsset");
  std::string targetWallet = trim(textOf(field(req, "targetWallet")).value_or(""));
  // Without a target wallet the transfer stays in the same wallet, and the check below then
  // requires a different asset.
  if (targetWallet.empty()) targetWallet = id;
  if (targetAsset == ticker && targetWallet == id) {
    return sendError(ans, 400, "El destino debe ser otro activo u otra cartera");
  }
  if (auto problem = dateProblem(field(req, "date"), "date")) return sendError(ans, 400, *problem);
  // The dereference relies on dateProblem having passed on the same field.
  const std::string date = *textOf(field(req, "date"));
  const double buyQty = numberOf(field(req, "buyQty"));
  if (auto units = engine::checkUnitsIn(buyQty); !units) return sendError(ans, 400, units.message());
  const auto scope = db::sharedUserScope(req.userId);
  const Wallet* source = findWallet(scope->wallets, id);
  const Wallet* dest = findWallet(scope->wallets, targetWallet);
  if (!dest || !source) return sendError(ans, 404, "Cartera de destino no encontrada");
  const Json* otherOwner = field(req, "otherOwner");
  // A transfer between holders needs otherOwner as the JSON boolean true. The text "true" or the
  // number 1 does not count and gives the 409.
  if (engine::ownerKey(source->owner) != engine::ownerKey(dest->owner) &&
      !(otherOwner && otherOwner->is_boolean() && otherOwner->get<bool>())) {
    return sendError(ans, 409,
                     "La cartera de destino es de otro titular. Eso no es un traspaso, es una transmisión: no "
                     "conserva el coste ni la antigüedad y tributa (ISD para quien recibe, ganancia patrimonial "
                     "para quien da). Regístralo como venta y compra con el valor de mercado del día.");
  }
  std::vector<Transaction> txs = db::readTransactions();
  // The basis is taken before the two new legs are added to txs, so the transfer does not count
  // itself.
  engine::TransferBasis basis = engine::transferBasis(txs, id, ticker);
  if (auto held = engine::checkSourceHolds(basis); !held) return sendError(ans, 404, held.message());
  engine::TransferAsk ask;
  ask.unitsIn = buyQty;
  // The units given up are set only when sellQty is sent. An absent or null value leaves unitsOut
  // at its default, for transferAmounts to deal with.
  if (const Json* sellField = field(req, "sellQty"); sellField && !sellField->is_null()) {
    ask.unitsOut = numberOf(sellField);
  }
  ask.commission = numberOr(field(req, "commission"), 0);
  ask.marketPrice = numberOr(field(req, "marketPrice"), 0);
  ask.keptPrice = 0;  // a new transfer has no stored price to fall back on
  auto amounts = engine::transferAmounts(basis, ask);
  if (!amounts) return sendError(ans, 400, amounts.message());
  std::optional<std::string> aliasText;
  // Checked before anything is written, so a bad alias cannot leave a transfer stored without its
  // setting.
  if (const Json* a = field(req, "targetAlias"); a && !a->is_null()) {
    if (!a->is_string()) return sendError(ans, 400, "targetAlias debe ser un texto");
    aliasText = a->get<std::string>();
  }

  // Three ids are made: one for each leg and one shared by both, which links them as a single
  // transfer.
  const std::string transferId = newId();
  Transaction out;
  out.id = newId();
  out.walletId = id;
  out.date = date;
  out.type = engine::kTraspasoSalida;
  out.ticker = ticker;
  out.notes = "Traspaso → " + targetAsset;
  out.transferId = transferId;
  Transaction in;
  in.id = newId();
  in.walletId = targetWallet;
  in.date = date;
  in.type = engine::kTraspasoEntrada;
  in.ticker = targetAsset;
  in.notes = "Traspaso ← " + ticker;
  in.transferId = transferId;
  // Fills the amounts of both legs from one result. It must run before the two push_back calls,
  // which store copies.
  engine::setLegAmounts(*amounts, out, in);
  txs.push_back(out);
  txs.push_back(in);

  const std::string alias = trim(aliasText.value_or(""));
  std::vector<AssetSetting> overrides = db::readOverrides();
  bool settingsChanged = false;
  auto existing = std::find_if(overrides.begin(), overrides.end(), [&](const AssetSetting& s) {
    return s.walletId == targetWallet && s.ticker == targetAsset;
  });
  // An existing setting at the destination keeps its color, and its alias changes only when a
  // non-blank one was sent.
  if (existing != overrides.end()) {
    if (!alias.empty()) {
      existing->alias = alias;
      settingsChanged = true;
    }
  } else {
    auto src = std::find_if(overrides.begin(), overrides.end(),
                            [&](const AssetSetting& s) { return s.walletId == id && s.ticker == ticker; });
    // For a destination without a setting, the source's color is carried over. With color
    // "#aa0000" and no alias, a setting with just the color is added; with neither, none is
    // created.
    std::optional<std::string> color = src != overrides.end() ? src->color : std::nullopt;
    if ((color && !color->empty()) || !alias.empty()) {
      AssetSetting s;
      s.walletId = targetWallet;
      s.ticker = targetAsset;
      s.color = color;
      if (!alias.empty()) s.alias = alias;
      overrides.push_back(s);
      settingsChanged = true;
    }
  }
  db::batchWrites([&] {
    db::writeTransactions(txs);
    // Settings are written only if one was changed or added, while the two legs are stored in
    // either case.
    if (settingsChanged) db::writeOverrides(overrides);
  });
  ans.status(201).json(Json{{"salida", toJson(out)}, {"entrada", toJson(in)}, {"transferId", transferId}});
}

}  // namespace

// All four routes carry `:id`, so they depend on the ownership check registered for /api/wallets.
void addPositionRoutes(RouteSet& set) {
  set.add("DELETE", "/api/wallets/:id/positions/:ticker", deletePosition);
  set.add("POST", "/api/wallets/:id/positions/:ticker/rename", renamePosition);
  set.add("POST", "/api/wallets/:id/positions/:ticker/move", movePosition);
  set.add("POST", "/api/wallets/:id/positions/:ticker/transfer", transferPosition);
}

}  // namespace corvena::api
