/*
 * Computes the analytics of a request's wallets and tickers, writing the JSON text and keeping the
 * engine figures behind it in the same pass. analyticsFor picks the reference date and any what-if
 * prices, builds the scope, has the answer filled and then runs the caller's continuation while
 * that scope is alive. The JSON object stays open at the end, so whoever sends the text has to
 * close it. The remaining functions read what goes with it: list parameters, stored lists and
 * followed assets.
 */
#include "core/api/analytics_answer.h"

#include <map>
#include <sstream>

#include "core/api/answers.h"
#include "core/api/request_scope.h"
#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/analytics.h"
#include "core/engine/answer_text.h"
#include "core/engine/price_source.h"
#include "core/engine/what_if_prices.h"

namespace corvena::api {
namespace {

// Writes the members in the order they are computed, since the writer only appends. Whatever a
// later member needs is therefore collected beforehand, and `out` receives the figures that
// callers reuse.
void analyticsAnswer(PortfolioScope& scope, const std::optional<std::string>& asOf,
                     const std::optional<std::set<std::string>>& walletFilter,
                     const std::optional<std::set<std::string>>& tickerFilter, AnalyticsAnswer& out) {
  // Owns the filtered wallets and transactions. The figures below point at wallets, so this has to
  // outlive them.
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

  JsonWriter& json = out.json;
  // A first guess at the size that spares regrowing the text: 2,000 transactions reserve 65,536 +
  // 128,000 = 193,536 bytes.
  json.reserve(65536 + 64 * analysed.txs.size());  // mostly the closed sales
  json.beginObject();
  json.key("walletSeries").beginArray();
  // Filled in the first wallet loop but written in the second, because the walletSeries array is
  // still open there. Entry w belongs to figures[w].
  std::vector<std::vector<engine::MonthReturn>> returns;
  returns.reserve(figures.size());
  for (const auto& f : figures) {
    auto contrib = engine::walletContributions(f, scope.prices);
    engine::WalletWindowInput window{f.wallet->id,        f.wallet->name,         f.wallet->color, {},
                                     f.summary.gainTotal, f.summary.gainTotalPct, f.cagr};
    json.beginObject().member("id", f.wallet->id).key("points").beginArray();
    for (size_t i = 0; i < f.series.size(); ++i) {
      json.beginObject().member("ym", f.series[i].ym).key("value").num(f.series[i].value);
      // The contributions are matched to the series by index, so both need one entry per month in
      // the same order.
      json.key("cost").num(contrib[i]).endObject();
      window.points.push_back(engine::ValuePoint{f.series[i].ym, f.series[i].value, contrib[i]});
    }
    json.endArray().endObject();
    out.wallets.push_back(std::move(window));
    returns.push_back(engine::walletMonthlyReturns(f, scope.prices));
  }
  json.endArray();
  // The comma runs the key first and then the writer of its value; the order matters.
  json.key("patrimonySeries"), engine::writeMonthPoints(json, out.patrimony);
  json.key("costSeries"), engine::writeMonthPoints(json, out.costs);
  json.key("walletReturns").beginArray();
  for (size_t w = 0; w < figures.size(); ++w) {
    const Wallet& wallet = *figures[w].wallet;
    json.beginObject().member("id", wallet.id).member("name", wallet.name).member("color", wallet.color);
    json.key("returns").beginArray();
    for (const auto& r : returns[w])
      json.beginObject().member("ym", r.ym).member("label", r.label).key("pct").num(r.pct).endObject();
    json.endArray().endObject();
  }
  json.endArray();
  auto contributions = engine::buyContributions(figures);
  json.key("contributions"), engine::writeMonthPoints(json, contributions.byMonth);
  json.key("contributionsByCalendarMonth").beginArray();
  for (double v : contributions.byCalendarMonth) json.num(v);
  json.endArray();
  json.key("totalContributions").num(contributions.total);
  out.positions = engine::positionAggregateList(figures, scope.user.overrides, view.refDate());
  json.key("positions").beginArray();
  for (const auto& p : out.positions) engine::writeJson(json, p);
  json.endArray();
  json.key("wallets").beginArray();
  for (const auto& f : figures) json.json(engine::walletSummaryJson(f));
  json.endArray();
  out.sales = engine::closedSalesList(view, wallets, scope.user.overrides, &scope.rates);
  out.totals = engine::portfolioTotals(figures);
  // Converted once, so that globalCagr repeats exactly the cagr inside totals.
  const Json totals = engine::toJson(out.totals);
  json.key("totals").json(totals);
  json.key("globalCagr").json(totals["cagr"]);
  json.key("closedSales").beginArray();
  for (const auto& s : out.sales) engine::writeJson(json, s);
  json.endArray();
  // Moved only now, after the last use of the view and before any address is taken. `out.txs`
  // points at elements of `out.scopeTxs`, so that vector must not grow or be replaced afterwards,
  // and a copy of the answer would still point into the original.
  out.scopeTxs = std::move(analysed.txs);
  std::map<std::string, double> factors;
  for (const auto& f : figures) factors[f.wallet->id] = f.factor;
  for (const auto& tx : out.scopeTxs) {
    // A transaction whose wallet has no figures gets no factor and is left out of `txs`, though it
    // stays in `scopeTxs`.
    if (auto it = factors.find(tx.walletId); it != factors.end()) out.txs.push_back({&tx, it->second});
  }
}

}  // namespace

std::optional<std::set<std::string>> listParam(const Request& req, const std::string& key) {
  auto it = req.query.find(key);
  if (it == req.query.end()) return std::nullopt;
  std::set<std::string> items;
  std::stringstream in(it->second);
  // Blanks and tabs are trimmed at the ends of an item and kept inside it; empty items drop out
  // and repeated ones merge. " AAA, ,BBB,AAA" gives {AAA, BBB}.
  for (std::string item; std::getline(in, item, ',');) {
    auto a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    if (a != std::string::npos) items.insert(item.substr(a, b - a + 1));
  }
  // A parameter such as "," counts as absent, so callers never get an empty set.
  if (items.empty()) return std::nullopt;
  return items;
}

void analyticsFor(Request& req, AnalyticsAnswer& out, const AnalyticsThen& then) {
  auto asOf = asOfParam(req);
  const std::string now = asOf ? *asOf : today();
  std::optional<engine::WhatIf> whatIf;
  // When parseWhatIf gives nothing for the `sim` text, the request is answered with the ordinary
  // prices.
  if (auto it = req.query.find("sim"); it != req.query.end()) whatIf = engine::parseWhatIf(it->second);
  if (!whatIf) {
    PortfolioScope scope(req, true);
    analyticsAnswer(scope, asOf, listParam(req, "wallets"), listParam(req, "tickers"), out);
    if (then) then(scope, out);
    return;
  }
  // Every figure of the answer reads the simulated rows.
  engine::TemporaryRowTransformer transformer(scopeOf(req).prices(), engine::whatIfTransformer(*whatIf, now));
  // Declared after the transformer and so destroyed before it: the simulated prices are in force
  // from the scope's construction until `then` has returned.
  PortfolioScope scope(req, true);
  analyticsAnswer(scope, engine::whatIfRefDate(*whatIf, asOf, now), listParam(req, "wallets"),
                  listParam(req, "tickers"), out);
  if (then) then(scope, out);
}

Json storedList(const std::string& userId, const std::string& key) {
  auto text = db::readUserSetting(userId, key);
  if (!text) return Json::array();
  // With exceptions off, broken text parses to a discarded value, which is not an array and so
  // ends as the empty list.
  Json list = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return list.is_array() ? list : Json::array();
}

std::vector<engine::FollowedAsset> followedOf(PortfolioScope& scope, const std::string& refDate) {
  engine::FollowedContext ctx;
  ctx.refDate = refDate;
  ctx.rates = &scope.rates;
  ctx.heldTickers = scope.order;
  // The context takes plain pointers from these two, so the locals must live until followedAssets
  // returns.
  auto names = engine::tickerNames();
  auto types = engine::tickerTypes();
  ctx.names = names.get();
  ctx.types = types.get();
  return engine::followedAssets(db::readWatchlist(), ctx, scope.prices);
}

}  // namespace corvena::api
