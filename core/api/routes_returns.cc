// GET /api/dashboard, GET /api/period-returns and GET /api/analytics: the home and analysis
// screens' series, totals, movers, period-return bases and the what-if price simulation.
#include <set>
#include <sstream>

#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/request_scope.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/engine/analytics.h"
#include "core/engine/period_bases.h"
#include "core/engine/price_source.h"
#include "core/engine/what_if_prices.h"

namespace corvena::api {
namespace {

Json totalsOf(const std::vector<engine::WalletFigures>& figures, Json& out) {
  engine::Totals totals = engine::portfolioTotals(figures);
  Json t = engine::toJson(totals);
  out["totals"] = t;
  out["globalCagr"] = t["cagr"];
  return t;
}

void dashboard(Request& req, Answer& answer) {
  PortfolioScope scope(req, true);
  engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.positionCagrs = false;  // the home screen shows no position's own return
  in.walletCagr = false;     // nor a wallet's: only the portfolio's, from the totals
  auto figures = engine::walletFigures(scope.user.wallets, in, scope.prices);
  auto patrimony = engine::patrimonySeries(figures);
  Json out{{"patrimonySeries", engine::monthPointsJson(patrimony)},
           {"costSeries", engine::monthPointsJson(engine::netContributionSeries(figures, patrimony, scope.prices))},
           {"topMovers", engine::topMoversJson(  // the movers show no return of their own
                             engine::positionAggregateList(figures, scope.user.overrides, view.refDate(), false))}};
  totalsOf(figures, out);
  answer.json(std::move(out));
}

void periodReturns(Request& req, Answer& answer) {
  PortfolioScope scope(req, true);
  auto asOf = asOfParam(req);
  const std::string refDate = asOf ? *asOf : today();
  Json bases = Json::object();
  for (const auto& wallet :
       engine::periodBases(scope.user.wallets, scope.user.txs, &scope.rates, refDate, scope.prices)) {
    Json perTicker = Json::object();
    for (const auto& [ticker, walk] : wallet.byTicker) perTicker[ticker] = engine::toJson(walk);
    bases[wallet.walletId] = std::move(perTicker);
  }
  engine::FollowedContext ctx;
  ctx.refDate = refDate;
  ctx.rates = &scope.rates;
  ctx.heldTickers = scope.order;
  auto names = engine::tickerNames();
  auto types = engine::tickerTypes();
  ctx.names = names.get();
  ctx.types = types.get();
  Json followed = Json::array();
  for (const auto& f : engine::followedAssets(db::readWatchlist(), ctx, scope.prices))
    followed.push_back(engine::toJson(f));
  answer.json(Json{{"bases", std::move(bases)}, {"followed", std::move(followed)}});
}

// A comma-separated list without blanks; none when nothing is left.
std::optional<std::set<std::string>> listParam(const Request& req, const std::string& key) {
  auto it = req.query.find(key);
  if (it == req.query.end()) return std::nullopt;
  std::set<std::string> items;
  std::stringstream in(it->second);
  for (std::string item; std::getline(in, item, ',');) {
    auto a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    if (a != std::string::npos) items.insert(item.substr(a, b - a + 1));
  }
  if (items.empty()) return std::nullopt;
  return items;
}

Json analyticsAnswer(PortfolioScope& scope, const std::optional<std::string>& asOf,
                     const std::optional<std::set<std::string>>& walletFilter,
                     const std::optional<std::set<std::string>>& tickerFilter) {
  engine::AnalyticsScope analysed =
      engine::analyticsScope(scope.user.wallets, scope.user.txs, walletFilter, tickerFilter);
  const std::vector<Wallet>& wallets = analysed.wallets;
  engine::PortfolioView view(analysed.txs, asOf, &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.positionCagrs = false;  // positions are shown aggregated, each with its own return
  auto figures = engine::walletFigures(wallets, in, scope.prices);
  auto patrimony = engine::patrimonySeries(figures);

  Json walletSeries = Json::array(), walletReturns = Json::array();
  for (const auto& f : figures) {
    auto contrib = engine::walletContributions(f, scope.prices);
    Json points = Json::array();
    for (size_t i = 0; i < f.series.size(); ++i) {
      points.push_back(Json{{"ym", f.series[i].ym}, {"value", num(f.series[i].value)}, {"cost", num(contrib[i])}});
    }
    walletSeries.push_back(Json{{"id", f.wallet->id}, {"points", std::move(points)}});

    Json returns = Json::array();
    for (const auto& r : engine::walletMonthlyReturns(f, scope.prices)) {
      returns.push_back(Json{{"ym", r.ym}, {"label", r.label}, {"pct", num(r.pct)}});
    }
    walletReturns.push_back(Json{
        {"id", f.wallet->id}, {"name", f.wallet->name}, {"color", f.wallet->color}, {"returns", std::move(returns)}});
  }
  auto contributions = engine::buyContributions(figures);
  Json byCalendarMonth = Json::array();
  for (double v : contributions.byCalendarMonth) byCalendarMonth.push_back(num(v));

  Json summaries = Json::array();
  for (const auto& f : figures) summaries.push_back(engine::walletSummaryJson(f));
  Json positions = Json::array();
  for (const auto& p : engine::positionAggregateList(figures, scope.user.overrides, view.refDate())) {
    positions.push_back(engine::toJson(p));
  }
  Json sales = Json::array();
  for (const auto& s : engine::closedSalesList(view, wallets, scope.user.overrides, &scope.rates)) {
    sales.push_back(engine::toJson(s));
  }

  Json out{{"walletSeries", std::move(walletSeries)},
           {"patrimonySeries", engine::monthPointsJson(patrimony)},
           {"costSeries", engine::monthPointsJson(engine::netContributionSeries(figures, patrimony, scope.prices))},
           {"walletReturns", std::move(walletReturns)},
           {"contributions", engine::monthPointsJson(contributions.byMonth)},
           {"contributionsByCalendarMonth", std::move(byCalendarMonth)},
           {"totalContributions", num(contributions.total)},
           {"positions", std::move(positions)},
           {"wallets", std::move(summaries)}};
  totalsOf(figures, out);
  out["closedSales"] = std::move(sales);
  return out;
}

void analytics(Request& req, Answer& answer) {
  auto asOf = asOfParam(req);
  const std::string now = asOf ? *asOf : today();
  std::optional<engine::WhatIf> whatIf;
  if (auto it = req.query.find("sim"); it != req.query.end()) whatIf = engine::parseWhatIf(it->second);
  if (!whatIf) {
    PortfolioScope scope(req, true);
    answer.json(analyticsAnswer(scope, asOf, listParam(req, "wallets"), listParam(req, "tickers")));
    return;
  }
  // Every figure of the answer reads the simulated rows.
  engine::TemporaryRowTransformer transformer(scopeOf(req).prices(), engine::whatIfTransformer(*whatIf, now));
  PortfolioScope scope(req, true);
  answer.json(analyticsAnswer(scope, engine::whatIfRefDate(*whatIf, asOf, now), listParam(req, "wallets"),
                              listParam(req, "tickers")));
}

}  // namespace

void addReturnsRoutes(RouteSet& set) {
  set.add("GET", "/api/dashboard", dashboard);
  set.add("GET", "/api/period-returns", periodReturns);
  set.add("GET", "/api/analytics", analytics);
}

}  // namespace corvena::api
