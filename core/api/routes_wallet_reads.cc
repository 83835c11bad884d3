// GET /api/wallets (the wallet summaries) and GET /api/wallets/:id (one wallet's detail).
#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/route_table.h"
#include "core/engine/answer_text.h"

namespace corvena::api {
namespace {

// Answers wallet queries by running the user's records through the portfolio engine. Each handler
// builds a PortfolioScope from the request, a view over its transactions and an input from both,
// then calls walletFigures per wallet. The view holds a pointer to scope.order, so the scope must
// be declared first and outlive it.
void listWallets(Request& req, Answer& answer) {
  PortfolioScope scope(req, true);
  engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.recent = false;
  in.positionCagrs = false;
  Json out = Json::array();
  for (const auto& wallet : scope.user.wallets) {
    out.push_back(engine::walletSummaryJson(engine::walletFigures(wallet, in, scope.prices)));
  }
  answer.json(std::move(out));
}

void walletDetail(Request& req, Answer& answer) {
  auto q = req.query.find("native");
  // Only the exact text "1" turns conversion off: ?native=1 gives false, while ?native=true or no
  // parameter gives true. The scope and the input must get the same value.
  const bool converted = q == req.query.end() || q->second != "1";
  PortfolioScope scope(req, converted);
  const std::string& id = req.params["id"];
  for (const auto& wallet : scope.user.wallets) {
    if (wallet.id != id) continue;
    engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
    engine::PortfolioInput in = scope.input(view, converted);
    const engine::WalletFigures figures = engine::walletFigures(wallet, in, scope.prices);
    JsonWriter out;
    out.reserve(65536 + 256 * figures.txs.size());  // mostly the transactions (~150 bytes each) and the price grid
    engine::writeWalletDetail(out, figures, in, scope.prices);
    answer.jsonText(out.take());
    return;
  }
  // Reached when no wallet in the user's scope has this id.
  sendError(answer, 404, "Not found");
}

}  // namespace

void addWalletReadRoutes(RouteSet& set) {
  set.add("GET", "/api/wallets", listWallets);
  set.add("GET", "/api/wallets/:id", walletDetail);
}

}  // namespace corvena::api
