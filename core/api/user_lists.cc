// Lists across the user's wallets: recent activity, the search index of wallets and open
// positions, and every transaction.
#include <algorithm>

#include "core/api/account_routes.h"
#include "core/api/answers.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/positions.h"

namespace corvena::api {

// Builds JSON lists that span all of a user's wallets, from one scope of wallets, transactions and
// settings fetched per request. The handlers only read that scope; where an order has to change,
// the work is done on a copy. Only the activity list follows the request's as-of date.
void listActivity(Request& req, Answer& ans) {
  const auto scope = db::sharedUserScope(req.userId);
  Json out = Json::array();
  for (const auto& item : engine::recentActivityList(scope->wallets, scope->txs, scope->overrides, asOfParam(req))) {
    out.push_back(engine::toJson(item));
  }
  ans.json(out);
}

void searchIndex(Request& req, Answer& ans) {
  const auto scope = db::sharedUserScope(req.userId);
  Json wallets = Json::array();
  Json positions = Json::array();
  // The ticker order is computed once from all the transactions and lent to each positionList
  // call, instead of being worked out again for every wallet.
  const engine::TickerOrder order = engine::tickerOrder(scope->txs);
  for (const Wallet& w : scope->wallets) {
    wallets.push_back(
        Json{{"id", w.id}, {"name", w.name}, {"currency", w.currency}, {"color", w.color}, {"iconType", w.iconType}});
    for (const auto& p : engine::positionList(w.id, scope->txs, scope->overrides, std::nullopt, 1, &order)) {
      // A position may have no setting, in which case the pointer is null; alias and letter are
      // then sent as null, so the keys are present in every entry.
      const AssetSetting* s = engine::findSetting(scope->overrides, w.id, p.ticker);
      auto optText = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
      positions.push_back(Json{{"walletId", w.id},
                               {"walletName", w.name},
                               {"walletColor", w.color},
                               {"walletIcon", w.iconType},
                               {"ticker", p.ticker},
                               {"name", optText(p.name)},
                               {"color", p.color},
                               {"alias", optText(s ? s->alias : std::nullopt)},
                               {"letter", optText(s ? s->letter : std::nullopt)}});
    }
  }
  ans.json(Json{{"wallets", wallets}, {"positions", positions}});
}

void listAllTransactions(Request& req, Answer& ans) {
  const auto scope = db::sharedUserScope(req.userId);
  // The comparison must be strict. Dates 2024-03-02, 2024-03-01, 2024-03-01 then count as sorted,
  // since neither of the equal days is newer than the other.
  auto newer = [](const Transaction& a, const Transaction& b) { return a.date > b.date; };
  // The records come newest first already; sorting is only needed if they ever do not.
  if (std::is_sorted(scope->txs.begin(), scope->txs.end(), newer)) return ans.json(toJsonArray(scope->txs));
  std::vector<Transaction> txs = scope->txs;
  // A stable sort keeps transactions of the same day in their stored order.
  std::stable_sort(txs.begin(), txs.end(), newer);
  ans.json(toJsonArray(txs));
}

}  // namespace corvena::api
