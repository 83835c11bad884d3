// The LotPosition rows: every transaction converted to the regime currency at its own date, one
// lot replay per asset group, and each (wallet, ticker) of the results dressed with its wallet,
// names, colour, last price and the realised figures of the current fiscal year.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/engine/holders.h"
#include "core/engine/kinds.h"
#include "core/engine/lots.h"
#include "core/engine/positions.h"

namespace corvena::engine {

// `name` and `alias` are written as null when unset, whereas `lastBuyDate` is left out.
Json toJson(const LotPosition& p) {
  Json lots = Json::array();
  for (const auto& l : p.lots) lots.push_back(toJson(l));
  Json j{{"walletId", p.walletId},
         {"walletName", p.walletName},
         {"walletColor", p.walletColor},
         {"walletIcon", p.walletIcon},
         {"ticker", p.ticker},
         {"name", p.name ? Json(*p.name) : Json(nullptr)},
         {"alias", p.alias ? Json(*p.alias) : Json(nullptr)},
         {"color", p.color},
         {"last", p.last},
         {"hasPrice", p.hasPrice},
         {"transferable", p.transferable},
         {"lots", std::move(lots)},
         {"realizedGainYtd", p.realizedGainYtd},
         {"realizedShortYtd", p.realizedShortYtd},
         {"realizedLongYtd", p.realizedLongYtd},
         {"washDisallowedYtd", p.washDisallowedYtd}};
  if (p.lastBuyDate) j["lastBuyDate"] = *p.lastBuyDate;
  j["warnings"] = p.warnings;
  return j;
}

// `regime`, `wallets`, `txs` and `settings` must be set, as they are dereferenced unchecked. The
// price, conversion and warning callbacks and the `names` and `types` tables may be missing.
std::vector<LotPosition> lotPositions(const LotInputs& in) {
  const TaxRegime& regime = *in.regime;
  std::unordered_map<std::string, const Wallet*> wallets;
  for (const auto& w : *in.wallets) wallets.emplace(w.id, &w);

  // Converted copies of the transactions of existing wallets (cash-flow kinds left out).
  std::vector<Transaction> converted;
  converted.reserve(in.txs->size());
  std::unordered_map<std::string, std::string> lastBuy;  // wallet + '\n' + ticker → date
  for (const auto& t : *in.txs) {
    auto w = wallets.find(t.walletId);
    // Dropping transactions of unknown wallets here is what lets the wallet lookup by `at` further
    // down succeed for each result row.
    if (w == wallets.end() || isCashFlowKind(t.type)) continue;
    // Only what the replay reads (no id, notes or withholding to copy).
    Transaction c;
    c.walletId = t.walletId;
    c.date = t.date;
    c.type = t.type;
    c.ticker = t.ticker;
    c.qty = t.qty;
    c.price = t.price;
    c.commission = t.commission;
    c.total = t.total;
    c.lockedUntil = t.lockedUntil;
    c.transferId = t.transferId;
    // Cost and proceeds each get the rate of their own day, so currency movement becomes part of
    // the gain. Without a converter the figures stay in the wallet's currency.
    if (in.convertAt) {
      const std::string& cur = w->second->currency;
      c.price = in.convertAt(t.price, cur, t.date);
      c.commission = in.convertAt(t.commission, cur, t.date);
      c.total = in.convertAt(t.total, cur, t.date);
    }
    Kind k = kindOf(t.type);
    if (k == Kind::kCompra || k == Kind::kReinversion) {
      // A new entry starts as the empty string, which sorts before any date, so the latest buy
      // wins whatever the input order. Incoming transfers do not count as buys.
      auto& d = lastBuy[t.walletId + '\n' + t.ticker];
      if (t.date > d) d = t.date;
    }
    converted.push_back(std::move(c));
  }

  // The two callbacks below hold references to `owners` and `in`, so `rules` must not outlive this
  // call.
  LotRules rules;
  rules.regime = &regime;
  rules.today = in.today;
  std::unordered_map<std::string, std::string> owners;
  for (const auto& [id, w] : wallets) owners.emplace(id, ownerKey(w->owner));
  rules.ownerKey = [&owners](const std::string& walletId) {
    auto it = owners.find(walletId);
    return it == owners.end() ? std::string() : it->second;
  };
  // A ticker without a known type is passed on as "no type", which isFundType takes for a fund.
  rules.isFund = [&in](const std::string& ticker) {
    std::optional<std::string> type;
    if (in.types)
      if (auto it = in.types->find(ticker); it != in.types->end()) type = it->second;
    return isFundType(type);
  };

  // Taken once `converted` is complete: adding to the vector afterwards could move the
  // transactions that the groups point to.
  TxRefs refs = refsOf(converted);
  TickerOrder colours = tickerOrder(*in.txs);
  // The label has to come from the same function the replays file gains under, since the year is
  // found by equal text.
  std::string year = fiscalYear(in.today, regime);
  std::vector<LotPosition> rows;
  std::optional<std::string> missing;
  auto groups = assetGroups(refs);
  std::vector<LotGroupResult> results;
  results.reserve(groups.size());
  // Groups can be replayed one by one because a transfer's two legs are in the same group, so no
  // cost passes between them.
  for (const auto& g : groups) results.push_back(lotEngine(g, rules));

  for (const LotGroupResult& result : results) {
    for (const WalletLots& w : result.byWallet) {
      RealizedYear ytd;
      if (auto it = w.realizedByYear.find(year); it != w.realizedByYear.end()) ytd = it->second;
      double units = 0, cost = 0;
      for (const Lot& l : w.lots) units += l.qty, cost += l.qty * l.unitCost;
      // A row whose loss this year was wholly disallowed stays: its wash-sale total counts.
      bool realisedThisYear = ytd.total != 0 || ytd.washDisallowed != 0;
      // A wallet that sold out in an earlier year has neither lots nor figures for this one and
      // gets no row.
      if (w.lots.empty() && !realisedThisYear) continue;
      const Wallet& wallet = *wallets.at(w.walletId);
      LotPosition p;
      std::optional<PriceRow> lastRow = in.lastPrice ? in.lastPrice(w.ticker) : std::nullopt;
      if (lastRow) {
        // Converted at the price's own date, not today's.
        p.last = in.convertAt ? in.convertAt(lastRow->close, wallet.currency, lastRow->date) : lastRow->close;
        p.hasPrice = true;
      } else {
        // Without a price the row is valued at average cost, so it shows no unrealised gain: 10
        // units at 5 and 30 at 7 give 260 / 40 = 6.5.
        p.last = units > kLotEpsilon ? cost / units : 0;
      }
      // Leaves out dust worth less than a cent, such as 0.001 units at 5, unless something was
      // realised this year.
      if (units > kLotEpsilon && units * p.last < 0.01 && !realisedThisYear) continue;
      const AssetSetting* setting = findSetting(*in.settings, w.walletId, w.ticker);
      p.walletId = w.walletId;
      p.walletName = wallet.name;
      p.walletColor = wallet.color;
      p.walletIcon = wallet.iconType;
      p.ticker = w.ticker;
      if (in.names)
        if (auto it = in.names->find(w.ticker); it != in.names->end()) p.name = it->second;
      if (setting) p.alias = setting->alias;
      p.color = assetColor(w.ticker, setting, colours);
      p.transferable = setting && setting->transferable.value_or(false);
      p.lots = w.lots;
      p.realizedGainYtd = ytd.total;
      p.realizedShortYtd = ytd.shortTerm;
      p.realizedLongYtd = ytd.longTerm;
      p.washDisallowedYtd = ytd.washDisallowed;
      if (auto it = lastBuy.find(w.walletId + '\n' + w.ticker); it != lastBuy.end()) p.lastBuyDate = it->second;
      // Warnings belong to the whole group, so a row may carry one about another wallet or ticker
      // that transfers tie to it.
      p.warnings = result.warnings;
      rows.push_back(std::move(p));
    }
  }
  // Read after every conversion, prices included.
  if (in.missingRatesWarning) missing = in.missingRatesWarning();
  if (missing)
    for (auto& p : rows) p.warnings.push_back(*missing);
  // collatedLess is asked both ways because neither name being less means they rank equal; only
  // then does the ticker decide. Wallets with equal names thus have their rows interleaved by
  // ticker, and full ties keep the replay's order.
  std::stable_sort(rows.begin(), rows.end(), [](const LotPosition& a, const LotPosition& b) {
    if (collatedLess(a.walletName, b.walletName)) return true;
    if (collatedLess(b.walletName, a.walletName)) return false;
    return a.ticker < b.ticker;
  });
  return rows;
}

}  // namespace corvena::engine
