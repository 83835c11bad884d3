// The price refresh of one wallet: the monthly history of every priced ticker it holds, asked
// of the active price source one ticker after another, each saved as it arrives
// (market::refreshWallet), or a message when the wallet holds nothing with a price series.
#include "core/api/wallet_routes.h"
#include "core/market/prices.h"

namespace corvena::api {
namespace {

void refreshWalletPrices(Request& req, Answer& ans) {
  std::vector<market::RefreshEntry> updated = market::refreshWallet(req.userId, req.params["id"]);
  if (updated.empty()) {
    return ans.json(Json{{"updated", Json::array()}, {"message", "No hay tickers en este wallet"}});
  }
  ans.json(market::toJson(updated));
}

}  // namespace

void addPriceRoutes(RouteSet& set) { set.add("POST", "/api/wallets/:id/prices/refresh", refreshWalletPrices); }

}  // namespace corvena::api
