#include "core/engine/explorer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>

#include "core/common/dates.h"
#include "core/engine/holders.h"
#include "core/engine/inflation.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {
namespace {

constexpr const char* kFollowedKey = "~seguimiento";
constexpr const char* kNoPurchaseKey = "~sin-compras";
constexpr const char* kFollowedLabel = "En seguimiento";

// ---- Position flows --------------------------------------------------------------------------
// The flow of one transaction of a position's history: − buys and incoming transfers, + sales,
// outgoing transfers and income; none for splits, reinvestments and cash movements.
std::optional<double> positionFlow(const Transaction& t, double factor) {
  switch (kindOf(t.type)) {
    case Kind::kCompra:
    case Kind::kTraspasoEntrada:
      return -t.total * factor;
    case Kind::kVenta:
    case Kind::kTraspasoSalida:
    case Kind::kDividendo:
    case Kind::kInteres:
    case Kind::kDevolucionCapital:
      return t.total * factor;
    default:
      return std::nullopt;
  }
}

double yearsOf(const std::string& from, const std::string& to) { return yearsBetween(from, to); }

// The annualised form of a percentage over `years` (unchanged under one year; 0 at −100 % or less).
double annualised(double pct, double years) {
  if (years < 1) return pct;
  if (pct <= -100) return 0;
  return (std::pow(1 + pct / 100, 1 / years) - 1) * 100;
}

std::vector<CashFlow> sortedFlows(std::vector<CashFlow> flows) {
  std::stable_sort(flows.begin(), flows.end(), [](const CashFlow& a, const CashFlow& b) { return a.date < b.date; });
  return flows;
}

void setPast(ExplorerLeaf& leaf, const std::map<std::string, YearBack>* bases) {
  if (!bases) return;
  if (auto it = bases->find(leaf.ticker); it != bases->end()) {
    leaf.pastPrice = it->second.p;
    leaf.pastQty = it->second.q;
  }
}

}  // namespace

std::vector<ExplorerLeaf> openPurchaseLeaves(const ExplorerLeaf& position, const SortedTxs& txs, double factor,
                                             const std::string& refDate) {
  struct Purchase {
    const Transaction* tx;
    double qty, unitCost, price;
  };
  std::deque<Purchase> open;
  for (const Transaction* t : txs) {
    if (t->ticker != position.ticker) continue;
    const Kind kind = kindOf(t->type);
    if ((kind == Kind::kCompra || kind == Kind::kReinversion || kind == Kind::kTraspasoEntrada) && t->qty > 0) {
      const double unitCost = t->total * factor / t->qty;
      open.push_back(Purchase{t, t->qty, unitCost, t->price != 0 ? t->price * factor : unitCost});
    } else if (kind == Kind::kVenta || kind == Kind::kTraspasoSalida) {
      double left = t->qty;
      while (left > kClosedQty && !open.empty()) {
        const double take = std::min(left, open.front().qty);
        open.front().qty -= take;
        left -= take;
        if (open.front().qty <= kClosedQty) open.pop_front();
      }
    } else if (kind == Kind::kSplit && t->qty > 0) {
      for (auto& p : open) p.qty *= t->qty, p.unitCost /= t->qty, p.price /= t->qty;
    }
  }
  std::vector<ExplorerLeaf> out;
  for (const auto& p : open) {
    ExplorerLeaf leaf = position;
    leaf.kind = LeafKind::Purchase;
    leaf.qty = p.qty;
    leaf.avg = p.unitCost;
    leaf.buyHoldPct = p.price == 0 ? 0 : (position.last / p.price - 1) * 100;
    const double years = yearsOf(p.tx->date, refDate);
    leaf.buyHoldCagr =
        years < 1 || p.price == 0 ? leaf.buyHoldPct : (std::pow(position.last / p.price, 1 / years) - 1) * 100;
    leaf.flows = {CashFlow{p.tx->date, -p.qty * p.unitCost}, CashFlow{refDate, p.qty * position.last}};
    leaf.pastQty.assign(position.pastPrice.size(), 0);
    for (size_t k = 1; k < leaf.pastQty.size(); ++k) {
      if (p.tx->date <= shiftYearsRolling(refDate, -static_cast<int>(k))) leaf.pastQty[k] = p.qty;
    }
    leaf.recent.reset();
    leaf.txId = p.tx->id;
    leaf.txLabel = p.tx->date;
    leaf.txType = p.tx->type;
    out.push_back(std::move(leaf));
  }
  return out;
}

std::vector<ExplorerLeaf> explorerLeaves(const std::vector<ExplorerWallet>& wallets,
                                         const std::vector<FollowedAsset>& followed, const std::string& refDate) {
  std::vector<ExplorerLeaf> out;
  for (const auto& w : wallets) {
    const WalletFigures& f = *w.figures;
    // Each ticker's position flows, in the order the wallet first met it.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<CashFlow>> flows;
    std::unordered_map<std::string, SortedTxs> byTicker;
    for (const Transaction* t : f.txs) {
      if (isCashFlowKind(t->type)) continue;
      auto [it, fresh] = flows.try_emplace(t->ticker);
      if (fresh) order.push_back(t->ticker);
      if (auto amount = positionFlow(*t, f.factor)) it->second.push_back(CashFlow{t->date, *amount});
      byTicker[t->ticker].push_back(t);
    }
    ExplorerLeaf walletLeaf;
    walletLeaf.walletId = f.wallet->id;
    walletLeaf.walletName = f.wallet->name;
    walletLeaf.ownerKey = ownerKey(f.wallet->owner);
    walletLeaf.ownerLabel = w.ownerLabel;
    auto base = [&](const std::string& ticker) {
      ExplorerLeaf leaf = walletLeaf;
      leaf.ticker = ticker;
      const AssetSetting* setting = w.settings ? findSetting(*w.settings, f.wallet->id, ticker) : nullptr;
      leaf.letter = assetLetter(ticker, setting);
      setPast(leaf, w.bases);
      return leaf;
    };
    std::set<std::string> openTickers;
    for (const auto& p : f.positions) {
      ExplorerLeaf leaf = base(p.ticker);
      leaf.name = p.name.value_or(p.ticker);
      leaf.displayName = p.alias ? *p.alias : leaf.name;
      leaf.color = p.color;
      leaf.assetType = p.assetType.value_or("");
      leaf.qty = p.qty, leaf.avg = p.avg, leaf.last = p.last;
      leaf.buyHoldPct = p.buyHoldPct, leaf.buyHoldCagr = p.buyHoldCagr;
      leaf.flows = flows[p.ticker];
      if (p.qty * p.last > 0) leaf.flows.push_back(CashFlow{refDate, p.qty * p.last});
      if (auto it = f.recentByTicker.find(p.ticker); it != f.recentByTicker.end()) leaf.recent = it->second;
      openTickers.insert(p.ticker);
      auto purchases = openPurchaseLeaves(leaf, byTicker[p.ticker], f.factor, refDate);
      out.push_back(std::move(leaf));
      for (auto& purchase : purchases) out.push_back(std::move(purchase));
    }
    for (const auto& ticker : order) {
      if (openTickers.count(ticker) || flows[ticker].empty()) continue;
      ExplorerLeaf leaf = base(ticker);
      leaf.kind = LeafKind::Closed;
      leaf.name = leaf.displayName = ticker;
      leaf.flows = flows[ticker];
      out.push_back(std::move(leaf));
    }
  }
  for (const auto& a : followed) {
    ExplorerLeaf leaf;
    leaf.kind = LeafKind::Followed;
    leaf.ticker = a.ticker;
    leaf.name = a.name.value_or(a.ticker);
    leaf.displayName = a.label ? *a.label : leaf.name;
    leaf.color = a.color;
    leaf.letter = assetLetter(a.ticker, nullptr);
    leaf.assetType = a.assetType.value_or("");
    leaf.qty = 1, leaf.avg = a.basePrice, leaf.last = a.last;
    leaf.buyHoldPct = a.basePrice == 0 ? 0 : (a.last / a.basePrice - 1) * 100;
    leaf.buyHoldCagr = annualised(leaf.buyHoldPct, yearsOf(a.since, refDate));
    leaf.flows = {CashFlow{a.since, -a.basePrice}, CashFlow{refDate, a.last}};
    leaf.pastPrice = a.series.p;
    leaf.pastQty = a.series.q;
    out.push_back(std::move(leaf));
  }
  return out;
}

// ---- Configuration ---------------------------------------------------------------------------
namespace {

const char* const kPlainMeasures[] = {"recentD",    "recentW", "recentM",  "recentYtd",   "gainPct", "realGainPct",
                                      "buyHoldPct", "cagr",    "realCagr", "buyHoldCagr", "value",   "cost",
                                      "gain",       "avg",     "last",     "qty",         "weight"};
const char* const kPeriods[] = {"1", "2", "3", "5", "x"};

bool isLevel(std::string_view id) {
  return std::any_of(std::begin(kLevels), std::end(kLevels), [&](const char* l) { return id == l; });
}

// Ids of `list` that pass `keep`, without repeats, in order.
std::vector<std::string> idList(const Json& list, const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    const std::string id = item.get<std::string>();
    if (keep(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

struct PeriodMeasure {
  bool own = true;
  bool annual = false;
  int years = 0;  // 0: the custom years
};
std::optional<PeriodMeasure> periodMeasureOf(std::string_view id) {
  if (!id.starts_with("ret-") || id.size() < 12) return std::nullopt;
  PeriodMeasure m;
  std::string_view base = id.substr(4, 3), mode = id.substr(8, 3), period = id.substr(12);
  if (id[7] != '-' || id[11] != '-') return std::nullopt;
  if (base == "own")
    m.own = true;
  else if (base == "mkt")
    m.own = false;
  else
    return std::nullopt;
  if (mode == "tot")
    m.annual = false;
  else if (mode == "ann")
    m.annual = true;
  else
    return std::nullopt;
  if (period == "x")
    m.years = 0;
  else if (period == "1" || period == "2" || period == "3" || period == "5")
    m.years = period[0] - '0';
  else
    return std::nullopt;
  return m;
}

}  // namespace

std::vector<std::string> measureIds(bool withInflation) {
  std::vector<std::string> out;
  for (const char* m : kPlainMeasures) {
    if (withInflation || (std::string_view(m) != "realGainPct" && std::string_view(m) != "realCagr")) out.push_back(m);
  }
  for (const char* base : {"own", "mkt"}) {
    for (const char* mode : {"tot", "ann"}) {
      for (const char* period : kPeriods) out.push_back(std::string("ret-") + base + "-" + mode + "-" + period);
    }
  }
  return out;
}

PivotConfig pivotConfigOf(const Json& stored) {
  PivotConfig c;
  if (!stored.is_object()) return c;
  const auto measures = measureIds(true);
  auto isMeasure = [&](const std::string& id) {
    return std::find(measures.begin(), measures.end(), id) != measures.end();
  };
  if (stored.contains("rows")) c.rows = idList(stored["rows"], isLevel);
  std::vector<std::string> cols =
      stored.contains("cols") ? idList(stored["cols"], isLevel) : std::vector<std::string>{};
  c.cols.clear();
  for (const char* level : kColumnLevels) {
    if (std::find(cols.begin(), cols.end(), level) != cols.end() &&
        std::find(c.rows.begin(), c.rows.end(), level) == c.rows.end()) {
      c.cols.push_back(level);
    }
  }
  if (stored.contains("filterLevels")) {
    c.filterLevels =
        idList(stored["filterLevels"], [](const std::string& id) { return isLevel(id) && id != "transaccion"; });
  }
  if (auto fv = stored.find("filterValues"); fv != stored.end() && fv->is_object()) {
    for (const auto& [level, values] : fv->items()) {
      if (!isLevel(level) || level == "transaccion") continue;
      c.filterValues[level] = idList(values, [](const std::string&) { return true; });
    }
  }
  if (stored.contains("values")) c.values = idList(stored["values"], isMeasure);
  if (auto y = stored.find("customYears"); y != stored.end() && y->is_number()) {
    c.customYears = std::clamp(static_cast<int>(std::lround(y->get<double>())), 1, 30);
  }
  c.layout = stored.value("layout", Json("")) == Json("tabla") ? "tabla" : "anidado";
  return c;
}

Json toJson(const PivotConfig& c) {
  Json filters = Json::object();
  for (const auto& [level, values] : c.filterValues) filters[level] = values;
  return Json{{"rows", c.rows},          {"cols", c.cols},     {"filterLevels", c.filterLevels},
              {"filterValues", filters}, {"values", c.values}, {"customYears", c.customYears},
              {"layout", c.layout}};
}

PivotConfig applyView(PivotConfig config, const std::map<std::string, std::vector<LevelValue>>& allValues) {
  for (const auto& level : config.filterLevels) {
    auto all = allValues.find(level);
    std::vector<std::string> known;
    if (all != allValues.end()) {
      for (const auto& v : all->second) known.push_back(v.key);
    }
    auto& selected = config.filterValues[level];
    std::erase_if(selected,
                  [&](const std::string& v) { return std::find(known.begin(), known.end(), v) == known.end(); });
    if (selected.empty()) selected = known;
  }
  return config;
}

// ---- Levels ----------------------------------------------------------------------------------
std::string levelKey(const ExplorerLeaf& leaf, std::string_view level) {
  if (level == "cartera") return leaf.followed() ? kFollowedKey : leaf.walletId;
  if (level == "titular") return leaf.followed() ? kFollowedKey : leaf.ownerKey;
  if (level == "posicion") return leaf.ticker;
  if (level == "transaccion") {
    if (leaf.followed()) return kFollowedKey;
    return leaf.kind == LeafKind::Purchase ? leaf.txId : kNoPurchaseKey;
  }
  if (level == "tipo") return leaf.assetType;
  if (level == "situacion") return leaf.followed() ? "seguimiento" : "cartera";
  return "";
}

namespace {

std::string levelLabel(const ExplorerLeaf& leaf, std::string_view level) {
  if (level == "cartera") return leaf.followed() ? kFollowedLabel : leaf.walletName;
  if (level == "titular") return leaf.followed() ? kFollowedLabel : leaf.ownerLabel;
  if (level == "posicion") return leaf.displayName;
  if (level == "transaccion") {
    if (leaf.followed()) return kFollowedLabel;
    return leaf.kind == LeafKind::Purchase ? leaf.txLabel + " · " + leaf.txType : "Sin compras abiertas";
  }
  if (level == "tipo") return leaf.assetType;
  if (level == "situacion") return leaf.followed() ? "En seguimiento" : "En cartera";
  return "";
}

// The label of a group at a level: at "posicion" the display name of an open leaf, else the first.
std::string groupLabel(const std::vector<const ExplorerLeaf*>& group, std::string_view level) {
  if (level == "posicion") {
    for (const ExplorerLeaf* l : group) {
      if (l->open()) return levelLabel(*l, level);
    }
  }
  return levelLabel(*group.front(), level);
}

}  // namespace

std::map<std::string, std::vector<LevelValue>> levelValues(const std::vector<ExplorerLeaf>& leaves) {
  std::map<std::string, std::vector<LevelValue>> out;
  for (const char* level : kLevels) {
    if (std::string_view(level) == "transaccion") continue;
    auto& values = out[level];
    std::set<std::string> seen;
    for (const auto& leaf : leaves) {
      if (leaf.kind == LeafKind::Purchase) continue;
      if (leaf.followed() && (std::string_view(level) == "cartera" || std::string_view(level) == "titular")) continue;
      std::string key = levelKey(leaf, level);
      if (seen.insert(key).second) values.push_back(LevelValue{key, levelLabel(leaf, level)});
    }
  }
  return out;
}

// ---- Measures --------------------------------------------------------------------------------
namespace {

// What every measure of one group reads, gathered once: the leaves measured (owned ones, or the
// followed ones of a group without any), their sums and their flows by date.
struct GroupStats {
  std::vector<const ExplorerLeaf*> leaves;
  bool followedOnly = false;
  double qty = 0, u = 0, p = 0, putIn = 0, net = 0;
  std::vector<CashFlow> flows;                // ascending by date
  std::optional<std::optional<double>> cagr;  // computed on first use

  explicit GroupStats(const std::vector<const ExplorerLeaf*>& group) {
    for (const ExplorerLeaf* l : group) {
      if (!l->followed()) leaves.push_back(l);
    }
    followedOnly = leaves.empty();
    if (followedOnly) leaves = group;
    size_t count = 0;
    for (const ExplorerLeaf* l : leaves) count += l->flows.size();
    flows.reserve(count);
    for (const ExplorerLeaf* l : leaves) {
      qty += l->qty;
      u += l->qty * l->avg;
      p += l->qty * l->last;
      for (const auto& f : l->flows) {
        net += f.amount;
        if (f.amount < 0) putIn += -f.amount;
        flows.push_back(f);
      }
    }
    flows = sortedFlows(std::move(flows));
  }
  double gainPct() const {
    if (putIn > 0) return net / putIn * 100;
    return u == 0 ? 0 : (p - u) / u * 100;
  }
  std::optional<double> moneyWeighted() {
    if (!cagr) cagr = moneyWeightedReturn(flows);
    return *cagr;
  }
  double buyHoldMean() const {
    double weighted = 0;
    for (const ExplorerLeaf* l : leaves) weighted += l->qty * l->avg * l->buyHoldPct;
    return u == 0 ? 0 : weighted / u;
  }
};

std::optional<double> periodMeasure(GroupStats& g, const PeriodMeasure& period, const PivotConfig& config,
                                    const PivotContext& ctx) {
  const int n = period.years == 0 ? config.customYears : period.years;
  const size_t k = static_cast<size_t>(n);
  std::optional<double> total;
  if (!period.own) {
    double now = 0, then = 0;
    for (const ExplorerLeaf* l : g.leaves) {
      if (k >= l->pastPrice.size() || !l->pastPrice[k]) continue;
      now += l->qty * l->last;
      then += l->qty * *l->pastPrice[k];
    }
    if (then <= 0) return std::nullopt;
    total = (now / then - 1) * 100;
  } else {
    double start = 0;
    for (const ExplorerLeaf* l : g.leaves) {
      if (k < l->pastPrice.size() && l->pastPrice[k] && k < l->pastQty.size())
        start += l->pastQty[k] * *l->pastPrice[k];
    }
    const std::string startDate = shiftYearsRolling(ctx.refDate, -n);
    auto first = std::upper_bound(g.flows.begin(), g.flows.end(), startDate,
                                  [](const std::string& d, const CashFlow& f) { return d < f.date; });
    std::vector<CashFlow> after;
    after.reserve(static_cast<size_t>(g.flows.end() - first) + 1);
    if (start > 0) after.push_back(CashFlow{startDate, -start});
    bool putInAfter = false;
    for (auto it = first; it != g.flows.end(); ++it) {
      after.push_back(*it);
      putInAfter = putInAfter || it->amount < 0;
    }
    if (start <= 0 && !putInAfter) return std::nullopt;
    auto r = moneyWeightedReturn(after);
    if (!r) return std::nullopt;
    total = (std::pow(1 + *r / 100, n) - 1) * 100;
  }
  if (!period.annual) return total;
  return (std::pow(1 + *total / 100, 1.0 / n) - 1) * 100;
}

std::optional<double> measureOf(GroupStats& g, std::string_view id, const PivotConfig& config, const PivotContext& ctx,
                                double weightTotal) {
  if (g.leaves.empty()) return std::nullopt;
  if (id == "qty" || id == "value" || id == "cost" || id == "gain" || id == "weight") {
    if (g.followedOnly) return std::nullopt;
    if (id == "qty") return g.qty;
    if (id == "value") return g.p;
    if (id == "cost") return g.putIn > 0 ? g.putIn : g.u;
    if (id == "gain") return g.putIn > 0 ? g.net : g.p - g.u;
    return weightTotal == 0 ? std::optional<double>() : g.p / weightTotal * 100;
  }
  if (id == "gainPct") return g.gainPct();
  if (id == "cagr") return g.moneyWeighted();
  if (id == "realCagr" || id == "realGainPct") {
    if (ctx.rates.empty() || g.flows.empty()) return std::nullopt;
    InflationOver inflation = inflationOver(g.flows.front().date, g.flows.back().date, ctx.rates);
    if (id == "realGainPct") return realReturn(g.gainPct(), inflation.cumulative);
    auto nominal = g.moneyWeighted();
    if (!nominal) return std::nullopt;
    return realReturn(*nominal, inflation.annual);
  }
  if (id == "buyHoldPct") return g.buyHoldMean();
  if (id == "buyHoldCagr") {
    if (!g.followedOnly && g.leaves.size() == 1) return g.leaves.front()->buyHoldCagr;
    if (g.flows.empty()) return g.buyHoldMean();
    return annualised(g.buyHoldMean(), yearsBetween(g.flows.front().date, g.flows.back().date));
  }
  if (id == "recentD" || id == "recentW" || id == "recentM" || id == "recentYtd") {
    double gain = 0, base = 0;
    for (const ExplorerLeaf* l : g.leaves) {
      if (!l->recent) continue;
      const PeriodReturn& r = id == "recentD"   ? l->recent->d
                              : id == "recentW" ? l->recent->w
                              : id == "recentM" ? l->recent->m
                                                : l->recent->ytd;
      gain += r.gain, base += r.base;
    }
    if (base <= 0) return std::nullopt;
    return gain / base * 100;
  }
  if (id == "avg") return g.qty == 0 ? 0 : g.u / g.qty;
  if (id == "last") return g.qty == 0 ? 0 : g.p / g.qty;
  auto period = periodMeasureOf(id);
  if (!period) return std::nullopt;
  return periodMeasure(g, *period, config, ctx);
}

}  // namespace

std::optional<double> measure(const std::vector<const ExplorerLeaf*>& group, std::string_view id,
                              const PivotConfig& config, const PivotContext& ctx, double weightTotal) {
  GroupStats stats(group);
  return measureOf(stats, id, config, ctx, weightTotal);
}

// ---- The table -------------------------------------------------------------------------------
namespace {

using Group = std::vector<const ExplorerLeaf*>;

struct Builder {
  const PivotConfig& config;
  const PivotContext& ctx;
  const std::optional<PivotSort>& sort;
  double weightTotal = 0;
  std::unordered_map<const ExplorerLeaf*, size_t> columnOf;  // open and followed leaves only
  size_t columnCount = 0;                                    // without "Total"
  PivotTable& table;

  PivotCell cellOf(const Group& leaves) const {
    PivotCell cell;
    if (leaves.empty()) {
      cell.values.assign(config.values.size(), std::nullopt);
      return cell;
    }
    GroupStats stats(leaves);
    for (const auto& m : config.values) cell.values.push_back(measureOf(stats, m, config, ctx, weightTotal));
    return cell;
  }

  PivotRow rowOf(const Group& leaves) const {
    PivotRow row;
    std::vector<Group> byColumn(columnCount);
    for (const ExplorerLeaf* l : leaves) {
      if (auto it = columnOf.find(l); it != columnOf.end()) byColumn[it->second].push_back(l);
    }
    for (const auto& g : byColumn) row.cells.push_back(cellOf(g));
    row.cells.push_back(cellOf(leaves));
    return row;
  }

  // Groups by the keys of `levels` in order of first appearance.
  std::vector<std::pair<std::vector<std::string>, Group>> groupBy(const Group& leaves,
                                                                  const std::vector<std::string>& levels) const {
    std::vector<std::pair<std::vector<std::string>, Group>> groups;
    std::map<std::vector<std::string>, size_t> index;
    for (const ExplorerLeaf* l : leaves) {
      std::vector<std::string> keys;
      for (const auto& level : levels) keys.push_back(levelKey(*l, level));
      auto [it, fresh] = index.try_emplace(keys, groups.size());
      if (fresh) groups.push_back({keys, {}});
      groups[it->second].second.push_back(l);
    }
    return groups;
  }

  // A "posicion" group forms a row only with an open leaf.
  static bool formsRow(const Group& g, const std::vector<std::string>& levels) {
    if (std::find(levels.begin(), levels.end(), "posicion") == levels.end()) return true;
    return std::any_of(g.begin(), g.end(), [](const ExplorerLeaf* l) { return l->open(); });
  }

  // Rows in sort order: missing values last.
  void sortRows(std::vector<PivotRow>& rows, std::vector<size_t>& order) const {
    if (!sort) return;
    auto at = std::find(config.values.begin(), config.values.end(), sort->measure);
    if (at == config.values.end()) return;
    const size_t m = static_cast<size_t>(at - config.values.begin());
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const auto& va = rows[a].cells.back().values[m];
      const auto& vb = rows[b].cells.back().values[m];
      if (!va || !vb) return va.has_value() && !vb.has_value();
      return sort->descending ? *va > *vb : *va < *vb;
    });
  }

  void nest(const Group& leaves, size_t levelIndex, int depth) {
    const std::string& level = config.rows[levelIndex];
    std::vector<PivotRow> rows;
    std::vector<Group> groups;
    for (auto& [keys, g] : groupBy(leaves, {level})) {
      if (!formsRow(g, {level})) continue;
      PivotRow row = rowOf(g);
      row.depth = depth;
      row.levels = {level};
      row.keys = keys;
      row.labels = {groupLabel(g, level)};
      rows.push_back(std::move(row));
      groups.push_back(std::move(g));
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    sortRows(rows, order);
    for (size_t i : order) {
      table.rows.push_back(std::move(rows[i]));
      if (levelIndex + 1 < config.rows.size()) nest(groups[i], levelIndex + 1, depth + 1);
    }
  }

  void flat(const Group& leaves) {
    std::vector<PivotRow> rows;
    for (auto& [keys, g] : groupBy(leaves, config.rows)) {
      if (!formsRow(g, config.rows)) continue;
      PivotRow row = rowOf(g);
      row.levels = config.rows;
      row.keys = keys;
      for (const auto& level : config.rows) row.labels.push_back(groupLabel(g, level));
      rows.push_back(std::move(row));
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    sortRows(rows, order);
    for (size_t i : order) table.rows.push_back(std::move(rows[i]));
  }
};

bool uses(const PivotConfig& c, std::string_view level) {
  return std::find(c.rows.begin(), c.rows.end(), level) != c.rows.end() ||
         std::find(c.cols.begin(), c.cols.end(), level) != c.cols.end();
}

}  // namespace

PivotTable pivot(const std::vector<ExplorerLeaf>& leaves, const PivotConfig& config, const PivotContext& ctx,
                 const std::optional<PivotSort>& sort) {
  PivotTable table;
  const bool byPurchase = uses(config, "transaccion");
  std::map<std::string, std::set<std::string>> selected;
  for (const auto& level : config.filterLevels) {
    auto it = config.filterValues.find(level);
    if (it == config.filterValues.end()) continue;  // a level just added: everything selected
    if (it->second.empty()) table.nothingSelected = true;
    selected[level] = std::set<std::string>(it->second.begin(), it->second.end());
  }
  if (table.nothingSelected) return table;

  Group kept;
  for (const auto& leaf : leaves) {
    if (leaf.kind == (byPurchase ? LeafKind::Position : LeafKind::Purchase)) continue;
    bool pass = true;
    for (const auto& [level, values] : selected) {
      // Followed assets belong to no wallet and no holder: those filters leave them alone.
      if (leaf.followed() && (level == "cartera" || level == "titular")) continue;
      pass = pass && values.count(levelKey(leaf, level)) > 0;
    }
    if (pass) kept.push_back(&leaf);
  }

  Builder b{config, ctx, sort, 0, {}, 0, table};
  for (const ExplorerLeaf* l : kept) {
    if (!l->followed()) b.weightTotal += l->qty * l->last;
  }
  if (!config.cols.empty()) {
    std::map<std::vector<std::string>, size_t> index;
    for (const ExplorerLeaf* l : kept) {
      if (!l->open() && !l->followed()) continue;
      std::vector<std::string> keys, labels;
      for (const auto& level : config.cols) {
        keys.push_back(levelKey(*l, level));
        labels.push_back(levelLabel(*l, level));
      }
      auto [it, fresh] = index.try_emplace(keys, table.columns.size());
      if (fresh) table.columns.push_back(PivotColumn{keys, labels});
      b.columnOf[l] = it->second;
    }
  }
  b.columnCount = table.columns.size();
  table.columns.push_back(PivotColumn{});  // "Total"

  if (!config.rows.empty()) {
    if (config.layout == "tabla")
      b.flat(kept);
    else
      b.nest(kept, 0, 0);
  }
  PivotRow total = b.rowOf(kept);
  total.total = true;
  total.labels = {config.rows.empty() ? "Total" : "Total general"};
  table.rows.push_back(std::move(total));
  return table;
}

Json toJson(const PivotTable& t, const PivotConfig& config) {
  auto value = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); };
  Json columns = Json::array(), rows = Json::array();
  for (const auto& c : t.columns) {
    columns.push_back(Json{{"keys", c.keys}, {"labels", c.labels}, {"total", c.keys.empty()}});
  }
  for (const auto& r : t.rows) {
    Json cells = Json::array();
    for (const auto& c : r.cells) {
      Json values = Json::array();
      for (const auto& v : c.values) values.push_back(value(v));
      cells.push_back(std::move(values));
    }
    rows.push_back(Json{{"depth", r.depth},
                        {"levels", r.levels},
                        {"keys", r.keys},
                        {"labels", r.labels},
                        {"total", r.total},
                        {"cells", std::move(cells)}});
  }
  return Json{{"measures", config.values},
              {"columns", std::move(columns)},
              {"rows", std::move(rows)},
              {"nothingSelected", t.nothingSelected}};
}

}  // namespace corvena::engine
