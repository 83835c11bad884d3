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
#include "core/engine/months.h"
#include "core/engine/period_bases.h"
#include "core/engine/price_source.h"
#include "core/engine/what_if_prices.h"

namespace corvena::api {
namespace {

using engine::MonthPoint;
using engine::WalletFigures;

std::vector<WalletFigures> figuresOf(const std::vector<Wallet>& wallets, const engine::PortfolioInput& in,
                                     engine::PriceBook& prices) {
  std::vector<WalletFigures> out;
  out.reserve(wallets.size());
  for (const auto& w : wallets) out.push_back(engine::walletFigures(w, in, prices));
  return out;
}

std::vector<MonthPoint> patrimonyOf(const std::vector<WalletFigures>& figures) {
  std::vector<std::vector<MonthPoint>> series;
  for (const auto& f : figures) series.push_back(f.series);
  return engine::patrimonySeries(series);
}

// The net contributions of all wallets summed over the given months.
std::vector<MonthPoint> costSeriesOf(const std::vector<WalletFigures>& figures, const std::vector<MonthPoint>& months,
                                     engine::PriceBook& prices) {
  std::vector<std::string> yms;
  for (const auto& p : months) yms.push_back(p.ym);
  std::vector<MonthPoint> out;
  for (const auto& p : months) out.push_back(MonthPoint{p.ym, p.label, 0, 0});
  for (const auto& f : figures) {
    auto values = engine::netContributions(f.txs, f.factor, f.wallet->cash, yms, prices);
    for (size_t i = 0; i < out.size(); ++i) out[i].value += values[i];
  }
  return out;
}

Json totalsOf(const std::vector<WalletFigures>& figures, Json& out) {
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
  auto figures = figuresOf(scope.user.wallets, in, scope.prices);
  auto patrimony = patrimonyOf(figures);
  Json out{{"patrimonySeries", engine::monthPointsJson(patrimony)},
           {"costSeries", engine::monthPointsJson(costSeriesOf(figures, patrimony, scope.prices))},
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
  for (const auto& wallet : scope.user.wallets) {
    std::vector<const Transaction*> mine;
    for (const auto& t : scope.user.txs) {
      if (t.walletId == wallet.id) mine.push_back(&t);
    }
    double factor = engine::walletFactor(wallet.currency, &scope.rates);
    Json perTicker = Json::object();
    for (const auto& [ticker, walk] :
         engine::periodBases(engine::replayOrder(mine, refDate), factor, refDate, scope.prices)) {
      perTicker[ticker] = engine::toJson(walk);
    }
    bases[wallet.id] = std::move(perTicker);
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
  std::vector<Wallet> wallets;
  for (const auto& w : scope.user.wallets) {
    if (!walletFilter || walletFilter->count(w.id)) wallets.push_back(w);
  }
  std::vector<Transaction> txs;
  for (const auto& t : scope.user.txs) {
    if (walletFilter && !walletFilter->count(t.walletId)) continue;
    if (tickerFilter && !tickerFilter->count(t.ticker)) continue;
    txs.push_back(t);
  }
  engine::PortfolioView view(txs, asOf, &scope.order);
  engine::PortfolioInput in = scope.input(view, true);
  in.positionCagrs = false;  // positions are shown aggregated, each with its own return
  auto figures = figuresOf(wallets, in, scope.prices);
  auto patrimony = patrimonyOf(figures);

  Json walletSeries = Json::array(), walletReturns = Json::array();
  std::vector<std::pair<const Transaction*, double>> buys;
  for (const auto& f : figures) {
    std::vector<std::string> yms;
    for (const auto& p : f.series) yms.push_back(p.ym);
    auto contrib = engine::netContributions(f.txs, f.factor, f.wallet->cash, yms, scope.prices);
    Json points = Json::array();
    for (size_t i = 0; i < f.series.size(); ++i) {
      points.push_back(Json{{"ym", f.series[i].ym}, {"value", num(f.series[i].value)}, {"cost", num(contrib[i])}});
    }
    walletSeries.push_back(Json{{"id", f.wallet->id}, {"points", std::move(points)}});

    // Monthly returns are in the wallet's own currency, transfers at market value.
    // A wallet in the portfolio's currency (factor 1) has that series already.
    auto native = f.factor == 1 ? f.series : engine::monthlyValueSeries(f.txs, 1, f.wallet->cash, f.refDate, scope.prices);
    std::vector<std::string> nativeYms;
    for (const auto& p : native) nativeYms.push_back(p.ym);
    auto flows =
        engine::netContributions(f.txs, 1, f.wallet->cash, nativeYms, scope.prices, engine::TransferValue::AtMarket);
    Json returns = Json::array();
    for (const auto& r : engine::monthlyReturns(native, flows)) {
      returns.push_back(Json{{"ym", r.ym}, {"label", r.label}, {"pct", num(r.pct)}});
    }
    walletReturns.push_back(Json{
        {"id", f.wallet->id}, {"name", f.wallet->name}, {"color", f.wallet->color}, {"returns", std::move(returns)}});
    for (const Transaction* t : f.txs) buys.emplace_back(t, f.factor);
  }
  auto contributions = engine::buyContributions(buys);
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
           {"costSeries", engine::monthPointsJson(costSeriesOf(figures, patrimony, scope.prices))},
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
  // Every figure of the answer reads the simulated rows; the reference date moves to a
  // simulation date that lies ahead.
  const std::string target = whatIf->date ? *whatIf->date : now;
  std::optional<std::string> refDate = asOf;
  if (whatIf->date && *whatIf->date > now) refDate = whatIf->date;
  engine::TemporaryRowTransformer transformer(
      scopeOf(req).prices(), [factors = whatIf->factors, now, target](const std::string& ticker, const engine::PriceRows& rows) {
        auto it = factors.find(ticker);
        if (it == factors.end()) return rows;
        return engine::whatIfRows(rows, it->second, now, target);
      });
  PortfolioScope scope(req, true);
  answer.json(analyticsAnswer(scope, refDate, listParam(req, "wallets"), listParam(req, "tickers")));
}

}  // namespace

void addReturnsRoutes(RouteSet& set) {
  set.add("GET", "/api/dashboard", dashboard);
  set.add("GET", "/api/period-returns", periodReturns);
  set.add("GET", "/api/analytics", analytics);
}

}  // namespace corvena::api
