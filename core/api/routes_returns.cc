// GET /api/dashboard, GET /api/period-returns and GET /api/analytics: the home and analysis
// screens' series, totals, movers, period-return bases and the what-if price simulation.
#include <set>
#include <sstream>

#include "core/api/analytics_answer.h"
#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/request_scope.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/engine/analytics.h"
#include "core/engine/answer_text.h"
#include "core/engine/period_bases.h"
#include "core/engine/price_source.h"
#include "core/engine/what_if_prices.h"

namespace corvena::api {
namespace {

// Loads the user's portfolio into a scope, runs the engine over its wallets and transactions, and
// writes the results as JSON. In the dashboard a single set of wallet figures feeds the series,
// the movers and the totals, so they all rest on the same date and prices. Period returns walk
// each wallet by ticker and add the followed entries for the same date, while the analytics
// handler leaves the work to analyticsFor and only closes and sends the text.
void dashboard(Request& req, Answer& answer) {
  PortfolioScope scope(req, true);
  engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.positionCagrs = false;  // the home screen shows no position's own return
  in.walletCagr = false;     // nor a wallet's: only the portfolio's, from the totals
  auto figures = engine::walletFigures(scope.user.wallets, in, scope.prices);
  auto patrimony = engine::patrimonySeries(figures);
  JsonWriter out;
  // A size estimate that grows with the series: 120 points ask for 16384 + 128 * 120 = 31744
  // bytes.
  out.reserve(16384 + 128 * patrimony.size());
  out.beginObject();
  out.key("patrimonySeries"), engine::writeMonthPoints(out, patrimony);
  // The cost series is computed from the patrimony series, so that one has to exist first.
  out.key("costSeries"), engine::writeMonthPoints(out, engine::netContributionSeries(figures, patrimony, scope.prices));
  out.key("topMovers")
      .json(engine::topMoversJson(  // the movers show no return of their own
          engine::positionAggregateList(figures, scope.user.overrides, view.refDate(), false)));
  const Json totals = engine::toJson(engine::portfolioTotals(figures));
  out.key("totals").json(totals);
  // The same value as totals.cagr, repeated at the top level. On a const Json, [] does not insert
  // a missing key, so toJson has to have written "cagr".
  out.key("globalCagr").json(totals["cagr"]);
  out.endObject();
  answer.jsonText(out.take());
}

void periodReturns(Request& req, Answer& answer) {
  PortfolioScope scope(req, true);
  auto asOf = asOfParam(req);
  // One date for both parts of the answer: without an asOf parameter, the bases and the followed
  // list both use today.
  const std::string refDate = asOf ? *asOf : today();
  Json bases = Json::object();
  for (const auto& wallet :
       engine::periodBases(scope.user.wallets, scope.user.txs, &scope.rates, refDate, scope.prices)) {
    Json perTicker = Json::object();
    for (const auto& [ticker, walk] : wallet.byTicker) perTicker[ticker] = engine::toJson(walk);
    bases[wallet.walletId] = std::move(perTicker);
  }
  Json followed = Json::array();
  for (const auto& f : followedOf(scope, refDate)) followed.push_back(engine::toJson(f));
  answer.json(Json{{"bases", std::move(bases)}, {"followed", std::move(followed)}});
}

void analytics(Request& req, Answer& answer) {
  AnalyticsAnswer out;
  analyticsFor(req, out);
  // The outer object is still open when analyticsFor returns; it must be closed before the text is
  // taken.
  out.json.endObject();
  answer.jsonText(out.json.take());
}

}  // namespace

void addReturnsRoutes(RouteSet& set) {
  set.add("GET", "/api/dashboard", dashboard);
  set.add("GET", "/api/period-returns", periodReturns);
  set.add("GET", "/api/analytics", analytics);
}

}  // namespace corvena::api
