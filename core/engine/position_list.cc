// The position, closed-position, aggregate, closed-sales and recent-activity lists.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/records_json.h"
#include "core/engine/positions.h"

namespace corvena::engine {

namespace {

Json optText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json optNum(const std::optional<double>& v) { return v ? num(*v) : Json(nullptr); }
double pct(double part, double whole) { return whole != 0 ? part / whole * 100 : 0; }

// Inputs shared by every wallet of one computation.
struct Context {
  Context(const std::vector<Transaction>& all, const std::optional<std::string>& asOfDate, const TickerOrder* given)
      : refs(refsOf(all)), asOf(asOfDate), d(asOfDate ? *asOfDate : today()) {
    if (given) {
      order = given;
    } else {
      ownOrder = tickerOrder(refs);
      order = &ownOrder;
    }
  }
  const TransferAwareFlows& transferFlows() {
    if (!transfer) transfer.emplace(refs, d);
    return *transfer;
  }

  TxRefs refs;
  std::optional<std::string> asOf;
  std::string d;
  TickerOrder ownOrder;
  const TickerOrder* order = nullptr;
  std::optional<TransferAwareFlows> transfer;
};

// One wallet's transactions up to the reference date, in replay order and by ticker.
struct WalletTxs {
  TxRefs ordered;
  std::unordered_map<std::string, TxRefs> byTicker;
};

WalletTxs walletTxs(const Context& ctx, const std::string& walletId) {
  WalletTxs w;
  TxRefs mine;
  for (const Transaction* t : ctx.refs) {
    if (t->walletId == walletId) mine.push_back(t);
  }
  w.ordered = replayOrder(mine, ctx.d);
  for (const Transaction* t : w.ordered) w.byTicker[t->ticker].push_back(t);
  return w;
}

using SettingIndex = std::unordered_map<std::string, const AssetSetting*>;
SettingIndex settingsOf(const std::vector<AssetSetting>& settings, const std::string& walletId) {
  SettingIndex index;
  for (const auto& s : settings) {
    if (s.walletId == walletId) index.try_emplace(s.ticker, &s);
  }
  return index;
}
const AssetSetting* lookup(const SettingIndex& index, const std::string& ticker) {
  auto it = index.find(ticker);
  return it == index.end() ? nullptr : it->second;
}
std::optional<std::string> lookupText(const TickerMap& map, const std::string& ticker) {
  auto it = map.find(ticker);
  return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool hasTransferLeg(const TxRefs& txs) {
  return std::any_of(txs.begin(), txs.end(), [](const Transaction* t) { return isTransferKind(t->type); });
}

std::vector<PositionRecord> positionsOf(Context& ctx, const std::string& walletId,
                                        const std::vector<AssetSetting>& settings, double factor) {
  WalletTxs w = walletTxs(ctx, walletId);
  HoldingReplay replay(factor);
  for (const Transaction* t : w.ordered) replay.apply(*t);
  SettingIndex index = settingsOf(settings, walletId);
  auto names = tickerNames();
  auto types = tickerTypes();

  std::vector<PositionRecord> out;
  for (const auto& [ticker, h] : replay.holdings().list()) {
    if (!(h.qty > kClosedQty)) continue;
    auto rows = priceRows(ticker);
    const AssetSetting* setting = lookup(index, ticker);
    PositionRecord p;
    p.ticker = ticker;
    p.name = lookupText(*names, ticker);
    p.alias = setting ? setting->alias : std::nullopt;
    p.assetType = lookupText(*types, ticker);
    p.qty = h.qty;
    p.avg = h.avgCost;
    std::optional<double> close = closeFor(*rows, ctx.asOf);
    p.last = close ? *close * factor : h.avgCost;
    p.cost = p.qty * p.avg;
    p.value = p.qty * p.last;
    p.gain = p.value - p.cost;
    p.gainPct = pct(p.gain, p.cost);

    const TxRefs& own = w.byTicker[ticker];
    FlowSummary s = flowSummary(own, p.value, p.cost, ctx.d, factor, false, 0, true);
    p.invested = s.invested;
    p.income = s.income;
    p.realized = s.realized;
    p.gainTotal = s.gainTotal;
    p.gainTotalPct = s.gainTotalPct;
    p.flows = hasTransferLeg(own) ? ctx.transferFlows().flows(walletId, ticker, factor) : std::move(s.flows);
    std::vector<CashFlow> irr = p.flows;
    if (p.value > 0) irr.push_back({ctx.d, p.value});
    p.cagr = moneyWeightedReturn(irr);

    p.firstBuyDate = h.firstBuyDate;
    if (h.firstBuyPrice && *h.firstBuyPrice != 0) p.buyHoldPct = (p.last - *h.firstBuyPrice) / *h.firstBuyPrice * 100;
    double years = h.firstBuyDate ? yearsBetween(*h.firstBuyDate, ctx.d) : 0;
    if (years < 1) {
      p.buyHoldCagr = p.buyHoldPct;
    } else if (p.buyHoldPct > -100) {
      p.buyHoldCagr = (std::pow(1 + p.buyHoldPct / 100, 1 / years) - 1) * 100;
    }
    p.color = assetColor(ticker, setting, *ctx.order);
    p.series = normalisedMonthSeries(*rows, ctx.asOf);
    out.push_back(std::move(p));
  }
  double total = 0;
  for (const auto& p : out) total += p.value;
  for (auto& p : out) p.sharePct = pct(p.value, total);
  return out;
}

}  // namespace

Json toJson(const PositionRecord& p) {
  Json j;
  j["ticker"] = p.ticker;
  j["name"] = optText(p.name);
  j["alias"] = optText(p.alias);
  j["assetType"] = optText(p.assetType);
  j["qty"] = num(p.qty);
  j["avg"] = num(p.avg);
  j["last"] = num(p.last);
  j["cost"] = num(p.cost);
  j["value"] = num(p.value);
  j["gain"] = num(p.gain);
  j["gainPct"] = num(p.gainPct);
  j["invested"] = num(p.invested);
  j["income"] = num(p.income);
  j["realized"] = num(p.realized);
  j["gainTotal"] = num(p.gainTotal);
  j["gainTotalPct"] = num(p.gainTotalPct);
  j["cagr"] = optNum(p.cagr);
  j["buyHoldPct"] = num(p.buyHoldPct);
  j["buyHoldCagr"] = num(p.buyHoldCagr);
  j["sharePct"] = num(p.sharePct);
  j["color"] = p.color;
  Json series = Json::array();
  for (double v : p.series) series.push_back(num(v));
  j["series"] = std::move(series);
  return j;
}

std::vector<PositionRecord> positionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                         const std::vector<AssetSetting>& settings,
                                         const std::optional<std::string>& asOf, double factor,
                                         const TickerOrder* order) {
  Context ctx(txs, asOf, order);
  return positionsOf(ctx, walletId, settings, factor);
}

std::vector<ClosedPosition> closedPositionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                               const std::optional<std::string>& asOf, double factor) {
  std::string d = asOf ? *asOf : today();
  TxRefs mine;
  for (const auto& t : txs) {
    if (t.walletId == walletId) mine.push_back(&t);
  }
  TxRefs ordered = replayOrder(mine, d);
  HoldingReplay replay(factor);
  std::vector<std::string> tickers;
  std::unordered_map<std::string, TxRefs> byTicker;
  for (const Transaction* t : ordered) {
    replay.apply(*t);
    if (isCashFlowKind(t->type)) continue;
    auto [it, inserted] = byTicker.try_emplace(t->ticker);
    if (inserted) tickers.push_back(t->ticker);
  }
  for (const Transaction* t : ordered) {
    auto it = byTicker.find(t->ticker);
    if (it != byTicker.end()) it->second.push_back(t);
  }

  std::vector<ClosedPosition> out;
  for (const auto& ticker : tickers) {
    const HoldingState* h = replay.holdings().find(ticker);
    if (h && h->qty > kClosedQty) continue;
    // A position that left by transfer left at market value, not at its carried cost.
    std::vector<Transaction> valued;
    TxRefs own = byTicker[ticker];
    std::shared_ptr<const PriceRows> rows;
    size_t legs = 0;
    for (const Transaction* t : own) legs += kindOf(t->type) == Kind::kTraspasoSalida;
    valued.reserve(legs);
    for (auto& t : own) {
      if (kindOf(t->type) != Kind::kTraspasoSalida) continue;
      if (!rows) rows = priceRows(ticker);
      if (auto px = priceAt(*rows, t->date)) {
        valued.push_back(*t);
        valued.back().total = t->qty * *px;
        t = &valued.back();
      }
    }
    FlowSummary s = flowSummary(own, 0, 0, d, factor, false, 0, true);
    out.push_back({ticker, s.invested, s.gainTotal, s.gainTotalPct, moneyWeightedReturn(s.flows)});
  }
  return out;
}

Json toJson(const std::vector<ClosedPosition>& closed) {
  Json j = Json::object();
  for (const auto& c : closed) {
    j[c.ticker] = Json{{"invested", num(c.invested)},
                       {"gainTotal", num(c.gainTotal)},
                       {"gainTotalPct", num(c.gainTotalPct)},
                       {"cagr", optNum(c.cagr)}};
  }
  return j;
}

Json toJson(const AggregatePosition& p) {
  Json j;
  j["ticker"] = p.ticker;
  j["name"] = optText(p.name);
  j["assetType"] = optText(p.assetType);
  j["alias"] = optText(p.alias);
  j["color"] = p.color;
  j["value"] = num(p.value);
  j["qty"] = num(p.qty);
  j["cost"] = num(p.cost);
  j["gain"] = num(p.gain);
  j["gainPct"] = num(p.gainPct);
  j["cagr"] = optNum(p.cagr);
  j["invested"] = num(p.invested);
  j["income"] = num(p.income);
  j["realized"] = num(p.realized);
  j["gainTotal"] = num(p.gainTotal);
  j["gainTotalPct"] = num(p.gainTotalPct);
  j["sector"] = optText(p.sector);
  j["letter"] = optText(p.letter);
  return j;
}

std::vector<AggregatePosition> positionAggregateList(const std::vector<Wallet>& wallets,
                                                     const std::vector<Transaction>& txs,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::optional<std::string>& asOf, const SpotRates* rates,
                                                     const TickerOrder* order) {
  Context ctx(txs, asOf, order);
  struct Acc {
    AggregatePosition rec;
    std::vector<CashFlow> irr;
  };
  std::vector<Acc> accs;
  std::unordered_map<std::string, size_t> index;
  for (const auto& wallet : wallets) {
    double factor = walletFactor(wallet.currency, rates);
    SettingIndex walletSettings = settingsOf(settings, wallet.id);
    for (auto& p : positionsOf(ctx, wallet.id, settings, factor)) {
      auto [it, inserted] = index.try_emplace(p.ticker, accs.size());
      if (inserted) {
        Acc acc;
        acc.rec.ticker = p.ticker;
        acc.rec.name = p.name;
        acc.rec.assetType = p.assetType;
        acc.rec.color = p.color;
        accs.push_back(std::move(acc));
      }
      Acc& acc = accs[it->second];
      AggregatePosition& r = acc.rec;
      r.value += p.value;
      r.qty += p.qty;
      r.cost += p.cost;
      if (const AssetSetting* s = lookup(walletSettings, p.ticker)) {
        if (!r.alias && s->alias) r.alias = s->alias;
        if (!r.sector && s->sector) r.sector = s->sector;
        if (!r.letter && s->letter) r.letter = s->letter;
      }
      // The position's summary used this wallet's flows of the ticker with no final value.
      r.invested += p.invested;
      r.gainTotal += p.gainTotal - p.value;
      r.income += p.income;
      acc.irr.insert(acc.irr.end(), p.flows.begin(), p.flows.end());
    }
  }
  std::vector<AggregatePosition> out;
  out.reserve(accs.size());
  for (auto& acc : accs) {
    AggregatePosition& r = acc.rec;
    r.gain = r.value - r.cost;
    r.gainPct = pct(r.gain, r.cost);
    r.gainTotal += r.value;
    r.realized = r.gainTotal - r.gain - r.income;
    r.gainTotalPct = pct(r.gainTotal, r.invested);
    if (r.value > 0) acc.irr.push_back({ctx.d, r.value});
    r.cagr = moneyWeightedReturn(acc.irr);
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const AggregatePosition& a, const AggregatePosition& b) { return a.value > b.value; });
  return out;
}

Json toJson(const ClosedSale& s) {
  Json j;
  j["date"] = s.date;
  j["ticker"] = s.ticker;
  j["alias"] = optText(s.alias);
  j["wallet"] = s.wallet;
  j["walletColor"] = s.walletColor;
  j["walletIcon"] = s.walletIcon;
  j["assetColor"] = s.assetColor;
  j["assetLetter"] = s.assetLetter;
  j["cost"] = num(s.cost);
  j["proceeds"] = num(s.proceeds);
  return j;
}

std::vector<ClosedSale> closedSalesList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                        const std::vector<AssetSetting>& settings,
                                        const std::optional<std::string>& asOf, const SpotRates* rates,
                                        const TickerOrder* order) {
  Context ctx(txs, asOf, order);
  std::vector<ClosedSale> out;
  for (const auto& wallet : wallets) {
    double factor = walletFactor(wallet.currency, rates);
    SettingIndex index = settingsOf(settings, wallet.id);
    WalletTxs w = walletTxs(ctx, wallet.id);
    HoldingReplay replay(factor, [&](const Transaction& sale, double cost) {
      const AssetSetting* s = lookup(index, sale.ticker);
      out.push_back({sale.date, sale.ticker, s ? s->alias : std::nullopt, wallet.name, wallet.color, wallet.iconType,
                     assetColor(sale.ticker, s, *ctx.order), assetLetter(sale.ticker, s), cost, sale.total * factor});
    });
    for (const Transaction* t : w.ordered) replay.apply(*t);
  }
  std::stable_sort(out.begin(), out.end(), [](const ClosedSale& a, const ClosedSale& b) { return a.date > b.date; });
  return out;
}

Json toJson(const ActivityItem& a) {
  Json j;
  j["date"] = a.date;
  j["type"] = a.type;
  j["ticker"] = a.ticker;
  j["alias"] = optText(a.alias);
  j["qty"] = num(a.qty);
  j["price"] = num(a.price);
  j["last"] = num(a.last);
  j["total"] = num(a.total);
  j["wallet"] = a.wallet;
  j["walletColor"] = a.walletColor;
  j["walletCurrency"] = a.walletCurrency;
  j["walletIcon"] = optText(a.walletIcon);
  j["assetColor"] = a.assetColor;
  j["assetLetter"] = a.assetLetter;
  return j;
}

std::vector<ActivityItem> recentActivityList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                             const std::vector<AssetSetting>& settings,
                                             const std::optional<std::string>& asOf) {
  TxRefs refs = refsOf(txs);
  TickerOrder order = tickerOrder(refs);
  TxRefs chosen;
  chosen.reserve(refs.size());
  for (const Transaction* t : refs) {
    if (!asOf || t->date <= *asOf) chosen.push_back(t);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date > b->date; });
  std::unordered_map<std::string, const Wallet*> walletById;
  for (const auto& w : wallets) walletById.try_emplace(w.id, &w);
  std::unordered_map<std::string, SettingIndex> settingsByWallet;
  for (const auto& s : settings) settingsByWallet[s.walletId].try_emplace(s.ticker, &s);
  std::unordered_map<std::string, std::optional<double>> lastClose;

  std::vector<ActivityItem> out;
  out.reserve(chosen.size());
  for (const Transaction* t : chosen) {
    const Wallet* w = nullptr;
    if (auto it = walletById.find(t->walletId); it != walletById.end()) w = it->second;
    const AssetSetting* s = nullptr;
    if (auto it = settingsByWallet.find(t->walletId); it != settingsByWallet.end()) s = lookup(it->second, t->ticker);
    auto [closeIt, inserted] = lastClose.try_emplace(t->ticker);
    if (inserted) closeIt->second = closeFor(*priceRows(t->ticker), asOf);
    ActivityItem a;
    a.date = t->date;
    a.type = t->type;
    a.ticker = t->ticker;
    a.alias = s ? s->alias : std::nullopt;
    a.qty = t->qty;
    a.price = t->price;
    a.last = closeIt->second ? *closeIt->second : t->price;
    a.total = t->total;
    a.wallet = w ? w->name : t->walletId;
    a.walletColor = w ? w->color : "#888";
    a.walletCurrency = w ? w->currency : "EUR";
    if (w) a.walletIcon = w->iconType;
    a.assetColor = assetColor(t->ticker, s, order);
    a.assetLetter = assetLetter(t->ticker, s);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace corvena::engine
