#include "core/api/analytics_answer.h"

#include <map>
#include <sstream>

#include "core/api/answers.h"
#include "core/api/request_scope.h"
#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/analytics.h"
#include "core/engine/price_source.h"
#include "core/engine/what_if_prices.h"

namespace corvena::api {
namespace {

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
    engine::WalletWindowInput window{f.wallet->id,        f.wallet->name,         f.wallet->color, {},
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
  out.positions = engine::positionAggregateList(figures, scope.user.overrides, view.refDate());
  Json positions = Json::array();
  for (const auto& p : out.positions) positions.push_back(engine::toJson(p));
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

}  // namespace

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

void analyticsFor(Request& req, AnalyticsAnswer& out, const AnalyticsThen& then) {
  auto asOf = asOfParam(req);
  const std::string now = asOf ? *asOf : today();
  std::optional<engine::WhatIf> whatIf;
  if (auto it = req.query.find("sim"); it != req.query.end()) whatIf = engine::parseWhatIf(it->second);
  if (!whatIf) {
    PortfolioScope scope(req, true);
    analyticsAnswer(scope, asOf, listParam(req, "wallets"), listParam(req, "tickers"), out);
    if (then) then(scope, out);
    return;
  }
  // Every figure of the answer reads the simulated rows.
  engine::TemporaryRowTransformer transformer(scopeOf(req).prices(), engine::whatIfTransformer(*whatIf, now));
  PortfolioScope scope(req, true);
  analyticsAnswer(scope, engine::whatIfRefDate(*whatIf, asOf, now), listParam(req, "wallets"),
                  listParam(req, "tickers"), out);
  if (then) then(scope, out);
}

Json storedList(const std::string& userId, const std::string& key) {
  auto text = db::readUserSetting(userId, key);
  if (!text) return Json::array();
  Json list = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return list.is_array() ? list : Json::array();
}

std::vector<engine::FollowedAsset> followedOf(PortfolioScope& scope, const std::string& refDate) {
  engine::FollowedContext ctx;
  ctx.refDate = refDate;
  ctx.rates = &scope.rates;
  ctx.heldTickers = scope.order;
  auto names = engine::tickerNames();
  auto types = engine::tickerTypes();
  ctx.names = names.get();
  ctx.types = types.get();
  return engine::followedAssets(db::readWatchlist(), ctx, scope.prices);
}

}  // namespace corvena::api
