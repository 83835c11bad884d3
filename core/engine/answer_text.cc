/*
 * Writes engine figures as JSON text straight into a JsonWriter, so the order of the calls is the
 * order of the members. Small writers for returns, positions and month series are reused by
 * writeWalletDetail, which composes the full answer for one wallet. That method takes most figures
 * as already computed and derives the contribution series, closed positions, price grid, first
 * flow date and simple gain itself.
 */
#include "core/engine/answer_text.h"

#include <string>

#include "core/common/records_json.h"
#include "core/engine/holders.h"
#include "core/engine/months.h"
#include "core/engine/position_members.h"

namespace corvena::engine {
namespace {

void writeJson(JsonWriter& out, const PeriodReturn& p) {
  out.beginObject();
  out.key("gain").num(p.gain).key("base").num(p.base).key("flow").num(p.flow);
  out.endObject();
}

// A whole of 0 gives 0 instead of a division by zero, so a wallet without cost shows 0 %.
double pctOf(double part, double whole) { return whole == 0 ? 0 : part / whole * 100; }

}  // namespace

void writeJson(JsonWriter& out, const RecentReturns& r) {
  out.beginObject();
  out.key("d"), writeJson(out, r.d);
  out.key("w"), writeJson(out, r.w);
  out.key("m"), writeJson(out, r.m);
  out.key("ytd"), writeJson(out, r.ytd);
  out.endObject();
}

void writeJson(JsonWriter& out, const PositionRecord& p, const RecentReturns& recent) {
  out.beginObject();
  TextMembers members{out};
  positionMembers(members, p);
  out.key("recent"), writeJson(out, recent);
  out.endObject();
}

void writeJson(JsonWriter& out, const ClosedSale& s) {
  out.beginObject();
  TextMembers members{out};
  closedSaleMembers(members, s);
  out.endObject();
}

void writeJson(JsonWriter& out, const AggregatePosition& p) {
  out.beginObject();
  TextMembers members{out};
  aggregatePositionMembers(members, p);
  out.endObject();
}

void writeMonthPoints(JsonWriter& out, const std::vector<MonthPoint>& points, bool withCost) {
  out.beginArray();
  for (const auto& p : points) {
    out.beginObject();
    out.member("ym", p.ym).member("label", p.label).key("value").num(p.value);
    if (withCost) out.key("cost").num(p.cost);
    out.endObject();
  }
  out.endArray();
}

void writePriceGridMembers(JsonWriter& out, const PriceGrid& grid) {
  out.key("priceMonths").beginArray();
  for (const auto& ym : grid.months) {
    out.beginObject();
    // For "2024-03", the first four characters give 2024 and the two after the dash give 3,
    // without the leading zero. stoi throws when it finds no digits to read.
    out.member("m", monthLabelOf(ym)).member("y", std::stoi(ym.substr(0, 4))).member("mo", std::stoi(ym.substr(5, 2)));
    out.endObject();
  }
  out.endArray();
  out.key("prices").beginObject();
  for (const auto& [ticker, list] : grid.prices) {
    out.key(ticker).beginArray();
    for (double v : list) out.num(v);
    out.endArray();
  }
  out.endObject();
}

// Requires w.wallet and in.view to be set, as both are dereferenced without a check.
void writeWalletDetail(JsonWriter& out, const WalletFigures& w, const PortfolioInput& in, PriceBook& prices) {
  const Wallet& wallet = *w.wallet;
  std::vector<std::string> yms;
  yms.reserve(w.series.size());
  for (const auto& p : w.series) yms.push_back(p.ym);
  // Yields one contribution per month of the wallet's series, in the same order; the loop below
  // relies on that to pair them with the labels by index.
  auto contrib = netContributions(w.txs, w.factor, wallet.cash, yms, prices, TransferValue::Carried,
                                  w.ledger ? &*w.ledger : nullptr);
  std::vector<MonthPoint> costEvolution;
  costEvolution.reserve(yms.size());
  for (size_t i = 0; i < yms.size(); ++i) costEvolution.push_back(MonthPoint{yms[i], w.series[i].label, contrib[i], 0});

  out.beginObject();
  out.member("id", wallet.id)
      .member("name", wallet.name)
      .member("currency", wallet.currency)
      .member("iconType", wallet.iconType)
      .member("color", wallet.color);
  out.key("positions").beginArray();
  // Stands in for a position without recent figures, so that the "recent" member is present in
  // each position.
  const RecentReturns none;
  for (const auto& p : w.positions) {
    auto it = w.recentByTicker.find(p.ticker);
    writeJson(out, p, it == w.recentByTicker.end() ? none : it->second);
  }
  out.endArray();
  out.key("closed").json(toJson(closedPositionList(*in.view, wallet.id, w.factor)));
  out.key("transactions").beginArray();
  for (auto it = w.txs.rbegin(); it != w.txs.rend(); ++it)
    writeJson(out, **it, w.factor);  // a day's later entries first
  out.endArray();
  out.key("evolution"), writeMonthPoints(out, w.series);
  out.key("costEvolution"), writeMonthPoints(out, costEvolution);
  out.key("holders").beginArray();
  for (const auto& holder : holderList(wallet.owner)) out.value(holder);
  out.endArray();
  out.member("ownerKey", ownerKey(wallet.owner));
  writePriceGridMembers(out, priceGrid(w.txs, w.factor, in.view->asOf(), prices));

  // Finds the earliest flow date by comparison, which as text matches date order for year-first,
  // zero-padded dates. It stays empty when there are no flows.
  std::optional<std::string> since;
  for (const auto& f : w.cagrFlows) {
    if (!since || f.date < *since) since = f.date;
  }
  // Cash counts in the value shown but not in the gain: holdings of 1000 that cost 800, plus 50 in
  // cash, give value 1050, gain 200 and gainPct 25. gainTotal is a separate figure taken from the
  // wallet's summary.
  const double gain = w.value - w.cost;
  out.key("kpis").beginObject();
  out.key("value").num(w.value + w.cash);
  out.key("cash").num(w.cash);
  out.key("cost").num(w.cost);
  out.key("gain").num(gain);
  out.key("gainPct").num(pctOf(gain, w.cost));
  TextMembers kpis{out};
  kpis.numberOrNull("cagr", w.cagr);
  kpis.textOrNull("cagrSince", since);
  out.key("invested").num(w.summary.invested);
  out.key("income").num(w.summary.income);
  out.key("realized").num(w.summary.realized);
  out.key("gainTotal").num(w.summary.gainTotal);
  out.key("gainTotalPct").num(w.summary.gainTotalPct);
  out.key("recent"), writeJson(out, w.recent);
  out.endObject();
  out.endObject();
}

}  // namespace corvena::engine
