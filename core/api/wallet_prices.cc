// The price refresh of one wallet: the monthly history of every priced ticker it holds, asked
// of the active price source one ticker after another, each saved as it arrives.
#include <algorithm>
#include <set>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/kinds.h"
#include "core/market/feed.h"

namespace corvena::api {
namespace {

// The wallet's tickers that have a price series, in the order they first appear newest first.
std::vector<std::string> pricedTickers(const std::string& walletId) {
  const std::set<std::string> manual = db::manualPriceTickers();
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Transaction& t : db::readTransactions()) {  // newest first
    if (t.walletId != walletId || engine::isCashFlowKind(t.type)) continue;
    if (manual.count(upper(t.ticker)) || !seen.insert(t.ticker).second) continue;
    out.push_back(t.ticker);
  }
  return out;
}

Json failed(const std::string& ticker, const std::string& error) {
  return Json{{"ticker", ticker}, {"price", 0}, {"date", ""}, {"error", error}};
}

// One ticker: download (the core lock is released while the request is in flight), then store
// the name and the rows.
Json refreshTicker(market::PriceFeed& feed, const std::string& ticker) {
  try {
    Result<market::HistoryResult> history = feed.monthlyHistory(ticker);
    if (!history.ok()) return failed(ticker, history.message());
    if (history->officialName) db::setTickerName(ticker, *history->officialName);
    if (history->rows.empty()) return failed(ticker, "Sin datos de histórico");
    db::mergePrices(ticker, history->rows);
    const PriceRow& last = history->rows.back();
    return Json{{"ticker", ticker},
                {"price", num(last.close)},
                {"date", last.date},
                {"count", static_cast<int64_t>(history->rows.size())}};
  } catch (const std::exception& e) {
    return failed(ticker, e.what());
  }
}

void refreshWalletPrices(Request& req, Answer& ans) {
  std::vector<std::string> tickers = pricedTickers(req.params["id"]);
  if (tickers.empty()) {
    return ans.json(Json{{"updated", Json::array()}, {"message", "No hay tickers en este wallet"}});
  }
  std::unique_ptr<market::PriceFeed> feed = market::activeFeed();
  Json updated = Json::array();
  for (const std::string& ticker : tickers) updated.push_back(refreshTicker(*feed, ticker));
  ans.json(Json{{"updated", updated}});
}

}  // namespace

void addPriceRoutes(RouteSet& set) { set.add("POST", "/api/wallets/:id/prices/refresh", refreshWalletPrices); }

}  // namespace corvena::api
