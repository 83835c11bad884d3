// Wallets: the ownership check of `:id`, creation, change and deletion of a wallet, and the
// registration of every other /api/wallets route.
#include <algorithm>

#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/request_fields.h"
#include "core/api/route_table.h"
#include "core/api/wallet_routes.h"
#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/ids.h"
#include "core/db/db.h"
#include "core/engine/holders.h"

namespace corvena::api {
namespace {

// Creates, changes and deletes wallets by reading the whole stored lists, editing them in memory
// and writing them back whole. Every check in the create and change handlers comes before the
// first edit, so a refused request stores nothing. Both answer with a summary computed from the
// stored records, which is why the write must come before walletSummaryJson. The handlers for a
// single wallet match by wallet id alone and rely on the ownership check that addWalletRoutes
// registers for `:id`.
constexpr const char* kEmptyName = "El nombre no puede estar vacío";
constexpr const char* kDuplicateName = "Ya existe una cartera con ese nombre";

// The wallet's summary without `asOf` and without rates (amounts in its own currency), over the
// records as they are now stored.
Json walletSummaryJson(const Wallet& w) {
  // The scope is built from the wallet's user id because no request is at hand here. It is kept in
  // a local since the view points at its order and the input draws on both.
  PortfolioScope scope(w.userId);
  engine::PortfolioView view(scope.user.txs, std::nullopt, &scope.order);
  engine::PortfolioInput in = scope.input(view, false);
  in.recent = false;
  in.positionCagrs = false;
  return engine::walletSummaryJson(engine::walletFigures(w, in, scope.prices));
}

// Compares names without regard to case, and only among one user's wallets, because the list holds
// the wallets of other users too. The stored name is trimmed here but the given one is not, so
// callers must pass it trimmed. An empty exceptId exempts no wallet on creation.
bool nameTaken(const std::vector<Wallet>& wallets, const std::string& userId, const std::string& name,
               const std::string& exceptId) {
  const std::string key = lower(name);
  return std::any_of(wallets.begin(), wallets.end(), [&](const Wallet& w) {
    return w.userId == userId && w.id != exceptId && lower(trim(w.name)) == key;
  });
}

// The wallet fields a request may set, each checked before anything is stored. The problem
// text is set when a present field cannot be stored.
struct WalletFields {
  std::optional<std::string> name, currency, color, iconType;
  // Two levels of optional keep three cases apart: outer empty means the request did not send an
  // owner, inner empty means the owner is to be cleared, and a text is the new owner.
  std::optional<std::optional<std::string>> owner;
  std::optional<bool> cash;
  std::optional<std::string> problem;
};

WalletFields readWalletFields(const Request& req) {
  WalletFields f;
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"currency", &f.currency}, {"color", &f.color}, {"iconType", &f.iconType}};
  // Stops at the first bad field, so one problem is reported per request. An absent key is skipped
  // and leaves its slot empty, which a change takes as "keep the stored value" and a creation must
  // refuse.
  for (const auto& [key, slot] : texts) {
    const Json* v = field(req, key);
    if (!v) continue;
    auto text = textOf(v);
    if (!text || trim(*text).empty()) {
      f.problem = std::string("Se requiere ") + key;
      return f;
    }
    *slot = *text;
  }
  if (const Json* o = field(req, "owner")) {
    if (!o->is_null() && !o->is_string()) {
      f.problem = "owner debe ser un texto";
      return f;
    }
    // A null owner is passed on as an empty text, so sending null and sending "" have the same
    // effect.
    f.owner = engine::normaliseOwner(o->is_string() ? o->get<std::string>() : "");
  }
  if (const Json* c = field(req, "cash")) f.cash = truthy(c);
  return f;
}

void createWallet(Request& req, Answer& ans) {
  std::string name = trim(textOf(field(req, "name")).value_or(""));
  if (name.empty()) return sendError(ans, 400, kEmptyName);
  std::vector<Wallet> wallets = db::readWallets();
  if (nameTaken(wallets, req.userId, name, "")) return sendError(ans, 409, kDuplicateName);
  WalletFields f = readWalletFields(req);
  if (f.problem) return sendError(ans, 400, *f.problem);
  // Creation needs all three fields, while readWalletFields accepts their absence. This loop must
  // stay ahead of the dereferences of f.currency, f.color and f.iconType below, which would
  // otherwise read empty optionals.
  for (const char* key : {"currency", "color", "iconType"}) {
    if (!present(req, key)) return sendError(ans, 400, std::string("Se requiere ") + key);
  }

  Wallet w;
  w.id = newId();
  w.name = name;
  w.currency = *f.currency;
  w.color = *f.color;
  w.iconType = *f.iconType;
  w.createdAt = today();
  w.userId = req.userId;
  w.owner = f.owner.value_or(std::nullopt);
  w.cash = f.cash.value_or(false);
  wallets.push_back(w);
  db::writeWallets(wallets);
  ans.status(201).json(walletSummaryJson(w));
}

void updateWallet(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  std::vector<Wallet> wallets = db::readWallets();
  auto it = std::find_if(wallets.begin(), wallets.end(), [&](const Wallet& w) { return w.id == id; });
  if (it == wallets.end()) return sendError(ans, 404, kNotFound);
  std::optional<std::string> name;
  if (present(req, "name")) {
    name = trim(textOf(field(req, "name")).value_or(""));
    if (name->empty()) return sendError(ans, 400, kEmptyName);
    // The wallet's own id is exempted, so renaming "Bolsa" to "bolsa" is not refused as a
    // duplicate of itself.
    if (nameTaken(wallets, req.userId, *name, id)) return sendError(ans, 409, kDuplicateName);
  }
  WalletFields f = readWalletFields(req);
  if (f.problem) return sendError(ans, 400, *f.problem);

  // Edits start only here, after the last check. Fields that were not sent keep their stored
  // value.
  if (name) it->name = *name;
  if (f.currency) it->currency = *f.currency;
  if (f.color) it->color = *f.color;
  if (f.iconType) it->iconType = *f.iconType;
  if (f.owner) it->owner = *f.owner;
  if (f.cash) it->cash = *f.cash;
  Wallet updated = *it;
  db::writeWallets(wallets);
  ans.json(walletSummaryJson(updated));
}

void deleteWallet(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  std::vector<Wallet> wallets = db::readWallets();
  std::erase_if(wallets, [&](const Wallet& w) { return w.id == id; });
  std::vector<Transaction> txs = db::readTransactions();
  std::erase_if(txs, [&](const Transaction& t) { return t.walletId == id; });
  std::vector<AssetSetting> overrides = db::readOverrides();
  std::erase_if(overrides, [&](const AssetSetting& s) { return s.walletId == id; });
  // The wallet goes together with its transactions and its asset settings, so no record is left
  // pointing at a deleted id. The three lists are prepared first and the batch only writes them.
  db::batchWrites([&] {
    db::writeWallets(wallets);
    db::writeTransactions(txs);
    db::writeOverrides(overrides);
  });
  ans.status(204).end();
}

}  // namespace

// An empty result is the caller's leave to read the text: transferPosition dereferences textOf of
// the same field right after this check. Absent, null and empty values share one message, while a
// text such as "01/02/2024" gets the one naming the form.
std::optional<std::string> dateProblem(const Json* value, const std::string& name) {
  if (!value || value->is_null()) return "Se requiere " + name;
  auto text = textOf(value);
  if (!text || text->empty()) return "Se requiere " + name;
  if (!isIsoDate(*text)) return name + " debe ser una fecha AAAA-MM-DD";
  return std::nullopt;
}

void addWalletRoutes(RouteSet& set) {
  // An unknown wallet and another user's wallet get the same 404, so the answer does not reveal
  // which ids exist. When the user owns the wallet, nothing is written and the answer stays open
  // for the route.
  set.params["/api/wallets"]["id"] = [](Request& req, Answer& ans, const Next&, const std::string& id) {
    if (!db::ownsWallet(req.userId, id)) sendError(ans, 404, kNotFound);
  };
  set.add("POST", "/api/wallets", createWallet);
  set.add("PATCH", "/api/wallets/:id", updateWallet);
  set.add("DELETE", "/api/wallets/:id", deleteWallet);
  addTransactionRoutes(set);
  addPositionRoutes(set);
  addTransferRoutes(set);
  addOverrideRoutes(set);
  addPriceRoutes(set);
}

}  // namespace corvena::api
