/*
 * Computes each wallet's figures once and derives the summary record, the portfolio totals and the
 * top movers from them. walletFigures works in a fixed order: positions and cash ledger come
 * first, because the flow summary needs their value, cost and balance, and the return, series and
 * recent figures follow on request. portfolioTotals then adds the wallets up and corrects for
 * transfers, which look like new money to the receiving wallet but not to the portfolio. The same
 * correction, by ticker instead of by wallet, is applied to the recent returns inside one wallet.
 */
#include "core/engine/portfolio_figures.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/common/clock.h"
#include "core/common/records_json.h"
#include "core/engine/holders.h"
#include "core/engine/months.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {
namespace {

// An empty base gives 0, so the JSON never receives a division by zero.
double pctOf(double part, double whole) { return whole == 0 ? 0 : part / whole * 100; }

// The incoming transfer legs that the wallet's own flow list counts as money put in: those
// whose other leg is not in the same wallet, at their total (at their carried cost in a wallet
// with cash, which pays the commission from its cash). A switch inside one wallet brings no
// new money into the portfolio's flows, so there is nothing to take back out of `invested`.
double countedTransfersIn(const SortedTxs& txs, double factor, bool cash) {
  double sum = 0;
  for (const Transaction* t : unpairedTransferLegs(txs)) {
    // An arrival with total 1000 and commission 5 counts as 995 in a wallet with cash and as 1000
    // in one without, before the factor.
    if (t->type == kTraspasoEntrada) sum += (cash ? t->total - t->commission : t->total) * factor;
  }
  return sum;
}

// A transfer whose two legs both lie among the records being summed brings no money in: the
// arrival's cost, counted in the base of its own ticker's record, is taken back out of the
// sum's base for every period the transfer falls in. `acrossWallets` picks the pairs whose
// legs are in different wallets (the totals); otherwise the pairs inside one wallet between
// two tickers (one ticker's record already leaves out a pair within itself).
struct Leg {
  // Borrowed, so the legs must not outlive the transaction list they were collected from.
  const Transaction* tx;
  double factor;
  // Only compared for equality: the wallet's place in the list for the totals, 0 throughout for a
  // single wallet.
  size_t wallet;
};

double pairedArrivals(const std::vector<Leg>& legs, const std::string& start, bool acrossWallets) {
  std::unordered_map<std::string, std::pair<const Leg*, const Leg*>> byId;  // out, in
  for (const Leg& l : legs) {
    // A leg dated on the start day lies outside the period. If only one leg falls inside, the pair
    // stays incomplete and nothing is taken out.
    if (l.tx->date <= start) continue;
    // The transfer id is read unchecked, which holds because addLegs admits only legs that have
    // one.
    auto& [out, in] = byId[*l.tx->transferId];
    (l.tx->type == kTraspasoSalida ? out : in) = &l;
  }
  double sum = 0;
  for (const auto& [id, pair] : byId) {
    const auto& [out, in] = pair;
    if (!out || !in) continue;
    const bool paired = acrossWallets ? out->wallet != in->wallet : out->tx->ticker != in->tx->ticker;
    // The arrival is converted at the receiving wallet's factor, the one its cost was counted
    // with: 500 at factor 0.9 removes 450.
    if (paired) sum += in->tx->total * in->factor;
  }
  return sum;
}

void dropPairedArrivals(RecentReturns& r, const std::vector<Leg>& legs, const std::string& refDate,
                        bool acrossWallets) {
  // Also covers an empty wallet list, for which portfolioTotals has no reference date to pass.
  if (legs.empty()) return;
  const PeriodStarts s = periodStarts(refDate);
  std::pair<PeriodReturn*, const std::string*> periods[] = {{&r.d, &s.d}, {&r.w, &s.w}, {&r.m, &s.m}, {&r.ytd, &s.ytd}};
  // Only the base of each period changes. The periods overlap, so one transfer may be taken out of
  // several of them.
  for (auto& [p, start] : periods) p->base -= pairedArrivals(legs, *start, acrossWallets);
}

void addLegs(std::vector<Leg>& legs, const SortedTxs& txs, double factor, size_t wallet) {
  for (const Transaction* t : txs) {
    // Transfers without an id cannot be matched to another leg and keep counting as money in.
    if (t->transferId && isTransferKind(t->type)) legs.push_back(Leg{t, factor, wallet});
  }
}

}  // namespace

// The view and the settings must be set, as both are dereferenced. The result keeps a pointer to
// the wallet instead of a copy.
WalletFigures walletFigures(const Wallet& wallet, const PortfolioInput& in, PriceBook& prices) {
  WalletFigures w;
  w.wallet = &wallet;
  w.factor = walletFactor(wallet.currency, in.rates);
  w.refDate = in.view->refDate();
  w.txs = in.view->walletTxs(wallet.id);
  w.positions = positionList(*in.view, wallet.id, *in.settings, w.factor, in.positionCagrs);
  for (const auto& p : w.positions) {
    w.value += p.value;
    w.cost += p.cost;
  }
  if (wallet.cash) {
    // Built once here and handed on to the flow summary and the series; a wallet without cash
    // leaves the ledger empty and its cash at 0.
    w.ledger = cashLedger(w.txs, w.factor);
    w.cash = w.ledger->balanceAt(w.refDate);
  }
  w.summary = flowSummary(w.txs, w.value, w.cost, w.refDate, w.factor, wallet.cash, w.cash, false,
                          w.ledger ? &*w.ledger : nullptr);
  // A copy, because the closing value is appended only for the wallet's own return. The summary's
  // flows stay without it for portfolioTotals.
  w.cagrFlows = w.summary.flows;
  if (w.value + w.cash > 0) w.cagrFlows.push_back(CashFlow{w.refDate, w.value + w.cash});
  if (in.walletCagr) w.cagr = moneyWeightedReturn(w.cagrFlows);
  if (in.series)
    w.series = monthlyValueSeries(in.view->table(), in.view->walletRows(wallet.id), w.factor, wallet.cash, w.refDate,
                                  prices, w.ledger ? &*w.ledger : nullptr);
  if (in.recent) {
    w.recentByTicker =
        recentReturnsByTicker(in.view->table(), in.view->walletRows(wallet.id), w.factor, w.refDate, prices);
    w.recent = sumRecent(w.recentByTicker);
    std::vector<Leg> legs;
    // All legs carry wallet 0 here, and the false below selects pairs between two tickers of this
    // wallet.
    addLegs(legs, w.txs, w.factor, 0);
    dropPairedArrivals(w.recent, legs, w.refDate, false);
  }
  return w;
}

std::vector<WalletFigures> walletFigures(const std::vector<Wallet>& wallets, const PortfolioInput& in,
                                         PriceBook& prices) {
  std::vector<WalletFigures> out;
  out.reserve(wallets.size());
  for (const auto& w : wallets) out.push_back(walletFigures(w, in, prices));
  return out;
}

std::vector<AggregatePosition> positionAggregateList(const std::vector<WalletFigures>& figures,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::string& refDate, bool withCagr) {
  std::vector<WalletPositions> lists;
  lists.reserve(figures.size());
  // The entries point at the wallets and position lists already held by the figures, so nothing is
  // recomputed or copied.
  for (const auto& f : figures) lists.emplace_back(f.wallet, &f.positions);
  return positionAggregateList(lists, settings, refDate, withCagr);
}

Json walletSummaryJson(const WalletFigures& w) {
  const Wallet& wallet = *w.wallet;
  Json series = Json::array();
  // With fewer than two points there is no curve to draw, and the series stays empty.
  if (w.series.size() >= 2) {
    // The gain of the positions over their cost: a cash wallet's month points also hold the
    // cash balance, which is no gain.
    std::optional<CashLedger> built;
    const CashLedger* ledger = nullptr;
    // Reuses the ledger of the figures where there is one. built is declared outside this
    // statement so that the pointer to a ledger made here stays valid through the loop.
    if (wallet.cash) ledger = w.ledger ? &*w.ledger : &built.emplace(cashLedger(w.txs, w.factor));
    // Keeps the last 24 points: of 30, the loop starts at 6.
    size_t from = w.series.size() > 24 ? w.series.size() - 24 : 0;
    for (size_t i = from; i < w.series.size(); ++i) {
      const auto& p = w.series[i];
      double positions = ledger ? p.value - ledger->balanceAt(monthEnd(p.ym)) : p.value;
      // For a cash wallet with value 1100, balance 100 and cost 800, the positions are worth 1000
      // and the point is 25. A month without cost gives 0.
      series.push_back(num(p.cost <= 0 ? 0 : (positions - p.cost) / p.cost * 100));
    }
  }
  // Leaves the cash out, although "value" below includes it; adding it would show the balance as a
  // gain.
  double gain = w.value - w.cost;
  return Json{{"id", wallet.id},
              {"name", wallet.name},
              {"currency", wallet.currency},
              {"cost", num(w.cost)},
              {"value", num(w.value + w.cash)},
              {"cash", num(w.cash)},
              {"gain", num(gain)},
              {"gainPct", num(pctOf(gain, w.cost))},
              {"cagr", optNum(w.cagr)},
              {"invested", num(w.summary.invested)},
              {"income", num(w.summary.income)},
              {"realized", num(w.summary.realized)},
              {"gainTotal", num(w.summary.gainTotal)},
              {"gainTotalPct", num(w.summary.gainTotalPct)},
              {"positionCount", w.positions.size()},
              {"color", wallet.color},
              {"iconType", wallet.iconType},
              {"series", std::move(series)},
              {"owner", wallet.owner ? Json(*wallet.owner) : Json(nullptr)},
              {"hasCash", wallet.cash},
              {"holders", holderList(wallet.owner)},
              {"ownerKey", ownerKey(wallet.owner)}};
}

Json monthPointsJson(const std::vector<MonthPoint>& points, bool withCost) {
  Json out = Json::array();
  // Reserves on the array inside the Json value, so a long series does not regrow it point by
  // point.
  out.get_ref<Json::array_t&>().reserve(points.size());
  for (const auto& p : points) {
    JsonObject j(4);
    j.add("ym", p.ym).add("label", p.label).add("value", num(p.value));
    if (withCost) j.add("cost", num(p.cost));
    out.push_back(j.take());
  }
  return out;
}

Totals portfolioTotals(const std::vector<WalletFigures>& wallets) {
  Totals t;
  std::vector<CashFlow> flows;
  std::string refDate;
  std::vector<Leg> legs;
  for (const auto& w : wallets) {
    // Legs are needed only where recent returns were computed. The distance from the start of the
    // vector gives the wallet's place, which tells the two sides of a transfer apart.
    if (!w.recentByTicker.empty()) addLegs(legs, w.txs, w.factor, static_cast<size_t>(&w - wallets.data()));
    t.value += w.value + w.cash;
    t.cash += w.cash;
    t.cost += w.cost;
    // Each wallet counts an arrival from elsewhere as invested. Taking it out here keeps money
    // that only changed wallets from being counted twice.
    t.invested += w.summary.invested - countedTransfersIn(w.txs, w.factor, w.wallet->cash);
    t.income += w.summary.income;
    t.gainTotal += w.summary.gainTotal;
    t.recent += w.recent;
    // Takes the summary's flows and not cagrFlows, which already end with each wallet's value; the
    // single closing value is added after the loop.
    flows.insert(flows.end(), w.summary.flows.begin(), w.summary.flows.end());
    refDate = w.refDate;
  }
  // The value includes cash, so cash goes out along with the cost to leave the gain on positions.
  t.gain = t.value - t.cash - t.cost;
  t.gainPct = pctOf(t.gain, t.cost);
  // Realized is what remains of the total gain: 300 in total, less 200 still open and 40 of
  // income, leaves 60.
  t.realized = t.gainTotal - t.gain - t.income;
  t.gainTotalPct = pctOf(t.gainTotal, t.invested);
  dropPairedArrivals(t.recent, legs, refDate, true);
  // The closing value is treated as money received on the reference date. With no wallets the
  // value is 0, so the blank date is not used.
  if (t.value > 0) flows.push_back(CashFlow{refDate, t.value});
  t.cagr = moneyWeightedReturn(flows);
  return t;
}

Json toJson(const Totals& t) {
  return Json{{"value", num(t.value)},
              {"cost", num(t.cost)},
              {"cash", num(t.cash)},
              {"gain", num(t.gain)},
              {"gainPct", num(t.gainPct)},
              {"cagr", optNum(t.cagr)},
              {"invested", num(t.invested)},
              {"income", num(t.income)},
              {"realized", num(t.realized)},
              {"gainTotal", num(t.gainTotal)},
              {"gainTotalPct", num(t.gainTotalPct)},
              {"recent", toJson(t.recent)}};
}

Json topMoversJson(const std::vector<AggregatePosition>& aggregate) {
  std::vector<const AggregatePosition*> sorted;
  for (const auto& p : aggregate) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](const AggregatePosition* a, const AggregatePosition* b) {
    // Ranked by size whatever the sign, so -30 comes before 20, while "delta" keeps the sign. Ties
    // stay in aggregate order.
    return std::fabs(a->gainTotalPct) > std::fabs(b->gainTotalPct);
  });
  Json out = Json::array();
  for (size_t i = 0; i < sorted.size() && i < 6; ++i) {
    const auto& p = *sorted[i];
    out.push_back(Json{{"ticker", p.ticker},
                       {"alias", p.alias ? Json(*p.alias) : Json(nullptr)},
                       {"name", p.name ? Json(*p.name) : Json(nullptr)},
                       {"delta", num(p.gainTotalPct)},
                       {"color", p.color}});
  }
  return out;
}

}  // namespace corvena::engine
