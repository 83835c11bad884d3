// GET /api/dashboard, GET /api/period-returns, GET /api/analytics and GET /api/analysis: the home
// and analysis screens' series, totals, movers, period-return bases, the what-if price simulation
// and the analysis screen's window, drawdown and inflation figures.
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/engine/analysis_screen.h"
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
  PortfolioScope scope(req.userId, true);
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
  PortfolioScope scope(req.userId, true);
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

// The analytics answer and the engine figures the analysis screen builds on.
struct AnalyticsAnswer {
  Json json;
  std::string refDate;
  engine::Totals totals;
  std::vector<engine::ClosedSale> sales;
  std::vector<engine::MonthPoint> patrimony, costs;
  std::vector<engine::WalletWindowInput> wallets;
  std::vector<engine::FactoredTx> txs;
  std::vector<Transaction> scopeTxs;  // what `txs` points into
};

void analyticsAnswer(PortfolioScope& scope, const std::optional<std::string>& asOf,
                     const std::optional<std::set<std::string>>& walletFilter,
                     const std::optional<std::set<std::string>>& tickerFilter, AnalyticsAnswer& out) {
  engine::AnalyticsScope analysed =
      engine::analyticsScope(scope.user.wallets, scope.user.txs, walletFilter, tickerFilter);
  const std::vector<Wallet>& wallets = analysed.wallets;
  engine::PortfolioView view(analysed.txs, asOf, &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.positionCagrs = false;  // positions are shown aggregated, each with its own return
  auto figures = engine::walletFigures(wallets, in, scope.prices);
  out.refDate = view.refDate();
  out.patrimony = engine::patrimonySeries(figures);
  out.costs = engine::netContributionSeries(figures, out.patrimony, scope.prices);

  Json walletSeries = Json::array(), walletReturns = Json::array();
  for (const auto& f : figures) {
    auto contrib = engine::walletContributions(f, scope.prices);
    Json points = Json::array();
    engine::WalletWindowInput window{f.wallet->id, f.wallet->name, f.wallet->color, {},
                                     f.summary.gainTotal, f.summary.gainTotalPct, f.cagr};
    for (size_t i = 0; i < f.series.size(); ++i) {
      points.push_back(Json{{"ym", f.series[i].ym}, {"value", num(f.series[i].value)}, {"cost", num(contrib[i])}});
      window.points.push_back(engine::ValuePoint{f.series[i].ym, f.series[i].value, contrib[i]});
    }
    walletSeries.push_back(Json{{"id", f.wallet->id}, {"points", std::move(points)}});
    out.wallets.push_back(std::move(window));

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
  out.sales = engine::closedSalesList(view, wallets, scope.user.overrides, &scope.rates);
  Json sales = Json::array();
  for (const auto& s : out.sales) sales.push_back(engine::toJson(s));

  out.json = Json{{"walletSeries", std::move(walletSeries)},
                  {"patrimonySeries", engine::monthPointsJson(out.patrimony)},
                  {"costSeries", engine::monthPointsJson(out.costs)},
                  {"walletReturns", std::move(walletReturns)},
                  {"contributions", engine::monthPointsJson(contributions.byMonth)},
                  {"contributionsByCalendarMonth", std::move(byCalendarMonth)},
                  {"totalContributions", num(contributions.total)},
                  {"positions", std::move(positions)},
                  {"wallets", std::move(summaries)}};
  out.totals = engine::portfolioTotals(figures);
  Json t = engine::toJson(out.totals);
  out.json["totals"] = t;
  out.json["globalCagr"] = t["cagr"];
  out.json["closedSales"] = std::move(sales);
  out.scopeTxs = std::move(analysed.txs);
  std::map<std::string, double> factors;
  for (const auto& f : figures) factors[f.wallet->id] = f.factor;
  for (const auto& tx : out.scopeTxs) {
    if (auto it = factors.find(tx.walletId); it != factors.end()) out.txs.push_back({&tx, it->second});
  }
}

// The analytics answer for the request's scope, under its what-if prices when it asks for them;
// `then` runs on it while the scope (and its prices) still stand.
using ThenFn = std::function<void(PortfolioScope&, AnalyticsAnswer&)>;
void analyticsFor(Request& req, AnalyticsAnswer& out, const ThenFn& then = {}) {
  auto asOf = asOfParam(req);
  const std::string now = asOf ? *asOf : today();
  std::optional<engine::WhatIf> whatIf;
  if (auto it = req.query.find("sim"); it != req.query.end()) whatIf = engine::parseWhatIf(it->second);
  if (!whatIf) {
    PortfolioScope scope(req.userId, true);
    analyticsAnswer(scope, asOf, listParam(req, "wallets"), listParam(req, "tickers"), out);
    if (then) then(scope, out);
    return;
  }
  // Every figure of the answer reads the simulated rows.
  engine::TemporaryRowTransformer transformer(engine::whatIfTransformer(*whatIf, now));
  PortfolioScope scope(req.userId, true);
  analyticsAnswer(scope, engine::whatIfRefDate(*whatIf, asOf, now), listParam(req, "wallets"),
                  listParam(req, "tickers"), out);
  if (then) then(scope, out);
}

void analytics(Request& req, Answer& answer) {
  AnalyticsAnswer out;
  analyticsFor(req, out);
  answer.json(std::move(out.json));
}

// The analytics answer with the analysis screen's figures for one window and inflation country.
void analysis(Request& req, Answer& answer) {
  auto window = req.query.count("window") ? req.query.at("window") : std::string(engine::kWindowAll);
  if (!engine::windowMonths(window, today())) return sendError(answer, 400, "Periodo no válido: " + window);
  const std::string country = engine::inflationCountry(req.query.count("country") ? req.query.at("country") : "");
  AnalyticsAnswer out;
  analyticsFor(req, out, [&](PortfolioScope& scope, AnalyticsAnswer& a) {
    engine::AnalysisInput in{window, a.refDate, a.patrimony, a.costs, a.wallets, &a.totals, &a.sales, a.txs,
                             db::readInflationRates(country)};
    Json figures = engine::toJson(engine::analysisFigures(in, scope.prices));
    figures["country"] = country;
    a.json["analysis"] = std::move(figures);
  });
  answer.json(std::move(out.json));
}

}  // namespace

void addReturnsRoutes(RouteSet& set) {
  set.add("GET", "/api/dashboard", dashboard);
  set.add("GET", "/api/period-returns", periodReturns);
  set.add("GET", "/api/analytics", analytics);
  set.add("GET", "/api/analysis", analysis);
}

}  // namespace corvena::api
