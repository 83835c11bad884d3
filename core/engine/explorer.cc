/*
 * Turns wallet transactions, positions and followed assets into leaves and groups those leaves
 * into a pivot table of measures. addWalletLeaves and addFollowedLeaves append leaves with
 * quantities, prices and dated flows; pivotConfigOf reads a stored layout and applyView fits its
 * filters to the values at hand; pivot then filters the leaves, groups them by level keys and
 * computes the cells. The flows of the kept leaves are put in date order once, and the cells draw
 * on that shared order. Leaves are handled by address, so the vector given to pivot must not
 * change while the table is built.
 */
#include "core/engine/explorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>

#include "core/common/dates.h"
#include "core/engine/date_keys.h"
#include "core/engine/holders.h"
#include "core/engine/inflation.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {
namespace {

// Keys for leaves without a wallet, holder or open purchase of their own. levelKey returns them,
// so groupBy collects such leaves in one group.
constexpr const char* kFollowedKey = "~seguimiento";
constexpr const char* kNoPurchaseKey = "~sin-compras";
constexpr const char* kFollowedLabel = "En seguimiento";

// ---- Position flows --------------------------------------------------------------------------
// The flow of one transaction of a position's history: − buys and incoming transfers, + sales,
// outgoing transfers and income; none for splits, reinvestments and cash movements.
std::optional<double> positionFlow(Kind kind, const Transaction& t, double factor) {
  switch (kind) {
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
  // 21 % over 2 years becomes (1.21^(1/2) − 1) × 100 = 10 %. At −100 or less the base of the power
  // would be zero or negative, so that case is answered first.
  if (years < 1) return pct;
  if (pct <= -100) return 0;
  return (std::pow(1 + pct / 100, 1 / years) - 1) * 100;
}

void setPast(ExplorerLeaf& leaf, const std::map<std::string, YearBack>* bases) {
  if (!bases) return;
  if (auto it = bases->find(leaf.ticker); it != bases->end()) {
    leaf.pastPrice = it->second.p;
    leaf.pastQty = it->second.q;
  }
}

}  // namespace

namespace {

// The dates 0, 1, 2, … years before the reference date (element 0 unused).
std::vector<std::string> yearsBack(const std::string& refDate, size_t count) {
  // The index is the number of years, so out[3] is the date three years back and matches
  // pastPrice[3] and pastQty[3].
  std::vector<std::string> out(count);
  for (size_t k = 1; k < count; ++k) out[k] = shiftYearsRolling(refDate, -static_cast<int>(k));
  return out;
}

// Appends the open purchases of the position out[at] to `out`.
void addOpenPurchases(std::vector<ExplorerLeaf>& out, size_t at, const SortedTxs& txs, double factor,
                      const std::string& refDate, const std::vector<std::string>& back) {
  // A purchase with units left. Its quantity shrinks with later sales and changes with splits;
  // unitCost and price are per unit, already multiplied by the factor.
  struct Purchase {
    const Transaction* tx;
    double qty, unitCost, price;
  };
  // Purchases queue in the order of `txs`, so sales use up the oldest first as long as the
  // transactions come in date order.
  std::deque<Purchase> open;
  for (const Transaction* t : txs) {
    if (t->ticker != out[at].ticker) continue;
    const Kind kind = kindOf(t->type);
    if ((kind == Kind::kCompra || kind == Kind::kReinversion || kind == Kind::kTraspasoEntrada) && t->qty > 0) {
      const double unitCost = t->total * factor / t->qty;
      open.push_back(Purchase{t, t->qty, unitCost, t->price != 0 ? t->price * factor : unitCost});
    } else if (kind == Kind::kVenta || kind == Kind::kTraspasoSalida) {
      double left = t->qty;
      // With purchases of 10 and 5, a sale of 12 takes the whole 10, drops that purchase and
      // leaves 3 of the second. Comparing with kClosedQty instead of 0 keeps rounding remains from
      // surviving as a tiny purchase. A sale larger than what is held ends when the queue is
      // empty.
      while (left > kClosedQty && !open.empty()) {
        const double take = std::min(left, open.front().qty);
        open.front().qty -= take;
        left -= take;
        if (open.front().qty <= kClosedQty) open.pop_front();
      }
    } else if (kind == Kind::kSplit && t->qty > 0) {
      // The split's quantity is a ratio: 10 units at 100 with a ratio of 2 become 20 at 50, so the
      // total cost stays the same.
      for (auto& p : open) p.qty *= t->qty, p.unitCost /= t->qty, p.price /= t->qty;
    }
  }
  if (open.empty()) return;
  // What every purchase takes from its position, copied once without the position's own flows
  // (`out` grows below: the position is read through the copy).
  ExplorerLeaf proto;
  {
    // The flows are moved aside during the copy, which avoids copying a possibly long list, and
    // moved back because the position still needs them.
    const ExplorerLeaf& position = out[at];
    std::vector<CashFlow> flows = std::move(out[at].flows);
    proto = position;
    out[at].flows = std::move(flows);
  }
  proto.kind = LeafKind::Purchase;
  proto.recent.reset();
  proto.pastQty.assign(proto.pastPrice.size(), 0);
  const double last = proto.last;
  out.reserve(out.size() + open.size());
  for (const auto& p : open) {
    ExplorerLeaf& leaf = out.emplace_back(proto);
    leaf.qty = p.qty;
    leaf.avg = p.unitCost;
    leaf.buyHoldPct = p.price == 0 ? 0 : (last / p.price - 1) * 100;
    const double years = yearsOf(p.tx->date, refDate);
    leaf.buyHoldCagr = years < 1 || p.price == 0 ? leaf.buyHoldPct : (std::pow(last / p.price, 1 / years) - 1) * 100;
    // The purchase is treated as bought at cost and sold on the reference date: 3 units left with
    // a cost of 20 and a last price of 25 give −60 and +75.
    leaf.flows = {CashFlow{p.tx->date, -p.qty * p.unitCost}, CashFlow{refDate, p.qty * last}};
    for (size_t k = 1; k < leaf.pastQty.size(); ++k) {
      // The units that remain today stand for the past holding too, so units sold since then do
      // not appear in it.
      if (p.tx->date <= back[k]) leaf.pastQty[k] = p.qty;
    }
    leaf.txId = p.tx->id;
    leaf.txLabel = p.tx->date;
    leaf.txType = p.tx->type;
  }
}

}  // namespace

// Runs addOpenPurchases on a list holding just this position, because that function reads the
// position from the list it appends to, and then removes the position again.
std::vector<ExplorerLeaf> openPurchaseLeaves(const ExplorerLeaf& position, const SortedTxs& txs, double factor,
                                             const std::string& refDate) {
  std::vector<ExplorerLeaf> out{position};
  addOpenPurchases(out, 0, txs, factor, refDate, yearsBack(refDate, position.pastPrice.size()));
  out.erase(out.begin());
  return out;
}

// The transactions are first gathered into one history per ticker; the positions then take their
// history by ticker, and what no position took becomes a closed leaf. The appended leaves are thus
// the positions, each followed by its open purchases when asked for, and then the closed tickers
// in the order first met.
void addWalletLeaves(std::vector<ExplorerLeaf>& out, const ExplorerWallet& w, const std::string& refDate,
                     bool withPurchases) {
  // Each ticker's position flows and transactions, in the order the wallet first met it.
  struct TickerHistory {
    const std::string* ticker = nullptr;
    std::vector<CashFlow> flows;
    SortedTxs txs;
    bool open = false;
  };
  std::vector<TickerHistory> histories;
  std::unordered_map<std::string_view, size_t> placeOf;
  for (const Transaction* t : *w.txs) {
    const Kind kind = kindOf(t->type);
    if (isCashFlowKind(kind)) continue;
    // The map stores a place in the list and not an address, since adding a history can move the
    // earlier ones in memory.
    auto [it, fresh] = placeOf.try_emplace(t->ticker, histories.size());
    if (fresh) histories.emplace_back().ticker = &t->ticker;
    TickerHistory& h = histories[it->second];
    if (auto amount = positionFlow(kind, *t, w.factor)) h.flows.push_back(CashFlow{t->date, *amount});
    if (withPurchases) h.txs.push_back(t);
  }
  // The wallet's asset settings by ticker (the first of a ticker, as findSetting answers).
  std::unordered_map<std::string_view, const AssetSetting*> settingOf;
  if (w.settings) {
    for (const auto& setting : *w.settings) {
      if (setting.walletId == w.wallet->id) settingOf.try_emplace(setting.ticker, &setting);
    }
  }
  ExplorerLeaf walletLeaf;
  walletLeaf.walletId = w.wallet->id;
  walletLeaf.walletName = w.wallet->name;
  walletLeaf.ownerKey = ownerKey(w.wallet->owner);
  walletLeaf.ownerLabel = w.ownerLabel;
  auto base = [&](const std::string& ticker) -> ExplorerLeaf& {
    ExplorerLeaf& leaf = out.emplace_back(walletLeaf);
    leaf.ticker = ticker;
    auto setting = settingOf.find(ticker);
    leaf.letter = assetLetter(ticker, setting == settingOf.end() ? nullptr : setting->second);
    setPast(leaf, w.bases);
    return leaf;
  };
  std::vector<std::string> back;  // the year-back dates of open purchases, read once
  for (const auto& p : *w.positions) {
    auto place = placeOf.find(p.ticker);
    TickerHistory* h = place == placeOf.end() ? nullptr : &histories[place->second];
    ExplorerLeaf& leaf = base(p.ticker);
    leaf.name = p.name.value_or(p.ticker);
    leaf.displayName = p.alias ? *p.alias : leaf.name;
    leaf.color = p.color;
    leaf.assetType = p.assetType.value_or("");
    leaf.qty = p.qty, leaf.avg = p.avg, leaf.last = p.last;
    leaf.buyHoldPct = p.buyHoldPct, leaf.buyHoldCagr = p.buyHoldCagr;
    // Marking the history as open keeps the last loop from adding the ticker again as closed. Its
    // transactions stay in place for the purchases below.
    if (h) leaf.flows = std::move(h->flows), h->open = true;
    // The present value enters as a final inflow, as if sold on the reference date. A purchase of
    // −1000, a dividend of +20 and a value of 1100 sum to a gain of 120; without this entry the
    // position would look like a loss.
    if (p.qty * p.last > 0) leaf.flows.push_back(CashFlow{refDate, p.qty * p.last});
    if (w.recent) {
      if (auto it = w.recent->find(p.ticker); it != w.recent->end()) leaf.recent = it->second;
    }
    if (withPurchases && h) {
      if (back.size() < leaf.pastPrice.size()) back = yearsBack(refDate, leaf.pastPrice.size());
      // Appending can move the storage of `out`, so `leaf` must not be used after this call; the
      // position is passed by index for the same reason.
      addOpenPurchases(out, out.size() - 1, h->txs, w.factor, refDate, back);
    }
  }
  for (auto& h : histories) {
    // A history without flows, for instance one of splits alone, yields no leaf. The others get
    // flows but no quantity, so they add to a group's gain and return and not to its value.
    if (h.open || h.flows.empty()) continue;
    ExplorerLeaf& leaf = base(*h.ticker);
    leaf.kind = LeafKind::Closed;
    leaf.name = leaf.displayName = *h.ticker;
    leaf.flows = std::move(h.flows);
  }
}

// Models a followed asset as one unit bought at the base price on `since` and valued at the last
// price, so the same return calculations serve owned and followed leaves. A base price of 80 and a
// last price of 100 give 25 % and flows of −80 and +100.
void addFollowedLeaves(std::vector<ExplorerLeaf>& out, const std::vector<FollowedAsset>& followed,
                       const std::string& refDate) {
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
  // Stored lists are read leniently: anything but an array gives an empty list, items that are not
  // texts are skipped, and a repeated id keeps its first place.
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
  // The id has fixed places: in "ret-own-ann-3" the base starts at 4, the mode at 8 and the period
  // at 12. The length test must come first because the cuts below rely on it; with exactly 12
  // characters the period is empty and is refused further down.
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

// The ids come in a fixed order, the plain ones first. pivotConfigOf checks stored values against
// the full list, so an id missing here is dropped from a stored layout.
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

// Keeps what it recognises in a stored layout and drops unknown ids. An absent member leaves the
// default, except that the columns become empty and the layout becomes "anidado".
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
  // Walking kColumnLevels instead of the stored list fixes the column order and drops levels not
  // allowed there. A level already used for rows is skipped, so the rows have to be read first.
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
    // Rounds, then limits: 2.6 becomes 3, 0 becomes 1 and 45 becomes 30. The lower limit matters
    // because periodMeasure divides by the years.
    c.customYears = std::clamp(static_cast<int>(std::lround(y->get<double>())), 1, 30);
  }
  c.layout = stored.value("layout", Json("")) == Json("tabla") ? "tabla" : "anidado";
  return c;
}

// Uses the member names that pivotConfigOf reads; the two have to change together.
Json toJson(const PivotConfig& c) {
  Json filters = Json::object();
  for (const auto& [level, values] : c.filterValues) filters[level] = values;
  return Json{{"rows", c.rows},          {"cols", c.cols},     {"filterLevels", c.filterLevels},
              {"filterValues", filters}, {"values", c.values}, {"customYears", c.customYears},
              {"layout", c.layout}};
}

// Drops selected values that no longer exist and takes an empty selection as everything. With A, B
// and C known, a selection of A and X becomes A, and X alone becomes A, B and C. A filter level
// without known values ends with an empty list, which pivot reports as nothing selected.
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
  // Grouping and filtering compare these keys, not the labels, so two wallets of the same name
  // stay apart when their ids differ. Positions and closed tickers share one key at "transaccion".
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

// Follows the branches of levelKey; a change to one needs the same change in the other, or labels
// stop matching keys.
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
  // A closed leaf is labelled with its bare ticker, so an open leaf gives the better name. The
  // group must not be empty, as front() is read unchecked.
  if (level == "posicion") {
    for (const ExplorerLeaf* l : group) {
      if (l->open()) return levelLabel(*l, level);
    }
  }
  return levelLabel(*group.front(), level);
}

}  // namespace

// Purchases are passed over because they repeat the wallet, holder, ticker and type of their
// position. Followed assets offer no wallet or holder value, matching pivot, which does not apply
// those two filters to them.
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

// Every flow of a set of leaves in date order, sorted once for a whole table: the flows of a
// group of those leaves, taken leaf by leaf in the set's order and sorted stably by date, are
// the group's places in that order read in ascending order.
class FlowOrder {
 public:
  explicit FlowOrder(const std::vector<const ExplorerLeaf*>& leaves) {
    std::vector<const CashFlow*> taken;  // leaf by leaf
    std::vector<uint32_t> leafOfTaken;
    begin_.reserve(leaves.size() + 1);
    for (uint32_t i = 0; i < leaves.size(); ++i) {
      indexOf_.try_emplace(leaves[i], i);
      begin_.push_back(static_cast<uint32_t>(taken.size()));
      for (const auto& f : leaves[i]->flows) taken.push_back(&f), leafOfTaken.push_back(i);
    }
    // The extra last entry gives the final leaf an end too: leaves with 2, 0 and 3 flows give 0,
    // 2, 2, 5.
    begin_.push_back(static_cast<uint32_t>(taken.size()));
    const size_t n = taken.size();
    // The stable order by date: by the dates' integer keys (with the place taken on a tie) when
    // every date has one, else by the texts.
    std::vector<uint32_t> order(n);
    std::vector<uint64_t> keyed(n);
    bool keys = true;
    for (size_t j = 0; j < n && keys; ++j) {
      const int32_t key = orderedDateKey(taken[j]->date);
      keys = key != kNoDateKey;
      // The date key fills the upper 32 bits and the place taken the lower 32, so a plain sort
      // orders by date and then by place, as a stable sort would. Cutting the number back to 32
      // bits returns the place. If a date has no key the loop stops and `keyed` goes unused.
      keyed[j] = static_cast<uint64_t>(key) << 32 | j;
    }
    if (keys) {
      std::sort(keyed.begin(), keyed.end());
      for (size_t j = 0; j < n; ++j) order[j] = static_cast<uint32_t>(keyed[j]);
    } else {
      for (size_t j = 0; j < n; ++j) order[j] = static_cast<uint32_t>(j);
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return taken[a]->date < taken[b]->date; });
    }
    flows_.resize(n);
    leafOf_.resize(n);
    placeOf_.resize(n);
    for (uint32_t at = 0; at < n; ++at) {
      flows_[at] = taken[order[at]];
      leafOf_[at] = leafOfTaken[order[at]];
      // The inverse of `order`: it leads from a taken flow to its place by date, which flowsOf
      // needs to find one leaf's flows.
      placeOf_[order[at]] = at;
    }
  }

  // The flows of `group` (leaves of the set, each once) ascending by date.
  std::vector<CashFlow> flowsOf(const std::vector<const ExplorerLeaf*>& group) const {
    // Two routes give the same result, chosen by the group's share of the flows. In a set of 800
    // flows, a group with 100 is read in one pass over the whole order, while one with 99 sorts
    // its own places.
    std::vector<uint32_t> members;
    members.reserve(group.size());
    size_t count = 0;
    for (const ExplorerLeaf* l : group) {
      auto it = indexOf_.find(l);
      if (it == indexOf_.end()) continue;
      members.push_back(it->second);
      count += begin_[it->second + 1] - begin_[it->second];
    }
    std::vector<CashFlow> out;
    out.reserve(count);
    if (count * 8 >= flows_.size()) {
      // A large share of the set: one pass over the whole order.
      std::vector<char> member(begin_.size(), 0);
      for (uint32_t i : members) member[i] = 1;
      for (size_t at = 0; at < flows_.size(); ++at) {
        if (member[leafOf_[at]]) out.push_back(*flows_[at]);
      }
      return out;
    }
    std::vector<uint32_t> places;
    places.reserve(count);
    for (uint32_t i : members)
      places.insert(places.end(), placeOf_.begin() + begin_[i], placeOf_.begin() + begin_[i + 1]);
    std::sort(places.begin(), places.end());
    for (uint32_t at : places) out.push_back(*flows_[at]);
    return out;
  }

 private:
  std::unordered_map<const ExplorerLeaf*, uint32_t> indexOf_;  // a leaf's index in the set
  std::vector<uint32_t> begin_;                                // leaf i's flows are taken[begin_[i], begin_[i + 1])
  std::vector<uint32_t> placeOf_;                              // each taken flow's place in the order
  std::vector<const CashFlow*> flows_;                         // ascending by date; one date's flows in the order taken
  std::vector<uint32_t> leafOf_;                               // the index of each flow's leaf
};

// What every measure of one group reads, gathered once: the leaves measured (owned ones, or the
// followed ones of a group without any), their sums and their flows by date.
struct GroupStats {
  std::vector<const ExplorerLeaf*> leaves;
  bool followedOnly = false;
  // Units, their average cost, their present value, the money paid in as a positive sum, and the
  // sum of the flows. Flows of −1000, +20 and +1100 give putIn 1000 and net 120, a gain of 12 %.
  double qty = 0, u = 0, p = 0, putIn = 0, net = 0;
  std::vector<CashFlow> flows;                      // ascending by date
  // The outer optional tells whether the return was computed, the inner one whether there is one,
  // so a missing return is not computed again.
  std::optional<std::optional<double>> cagr;        // computed on first use
  std::map<int, std::optional<double>> ownReturns;  // years → own return, computed on first use

  GroupStats(const std::vector<const ExplorerLeaf*>& group, const FlowOrder& order) {
    for (const ExplorerLeaf* l : group) {
      if (!l->followed()) leaves.push_back(l);
    }
    // A mixed group is measured by its owned leaves alone; otherwise the single units of followed
    // assets would distort its sums.
    followedOnly = leaves.empty();
    if (followedOnly) leaves = group;
    for (const ExplorerLeaf* l : leaves) {
      qty += l->qty;
      u += l->qty * l->avg;
      p += l->qty * l->last;
      for (const auto& f : l->flows) {
        net += f.amount;
        if (f.amount < 0) putIn += -f.amount;
      }
    }
    flows = order.flowsOf(leaves);
  }
  double gainPct() const {
    // With money put in, the flows give the gain, including income and past sales. Without a
    // negative flow it comes from average cost and present value.
    if (putIn > 0) return net / putIn * 100;
    return u == 0 ? 0 : (p - u) / u * 100;
  }
  std::optional<double> moneyWeighted() {
    if (!cagr) cagr = moneyWeightedReturn(flows);
    return *cagr;
  }
  double buyHoldMean() const {
    double weighted = 0;
    // Weighted by cost: 10 % on a cost of 300 and 50 % on 100 average to 20 %.
    for (const ExplorerLeaf* l : leaves) weighted += l->qty * l->avg * l->buyHoldPct;
    return u == 0 ? 0 : weighted / u;
  }
};

// The money-weighted return of a group over its last n years: from the value held n years back
// (when any) and the flows after that date; none when nothing was held then and nothing put in
// after.
std::optional<double> ownReturn(GroupStats& g, int n, const PivotContext& ctx) {
  const size_t k = static_cast<size_t>(n);
  double start = 0;
  for (const ExplorerLeaf* l : g.leaves) {
    if (k < l->pastPrice.size() && l->pastPrice[k] && k < l->pastQty.size()) start += l->pastQty[k] * *l->pastPrice[k];
  }
  const std::string startDate = shiftYearsRolling(ctx.refDate, -n);
  // Flows on the start date itself are left out, in line with addOpenPurchases, which counts a
  // purchase on that date as already held. The binary search needs the flows ascending by date.
  auto first = std::upper_bound(g.flows.begin(), g.flows.end(), startDate,
                                [](const std::string& d, const CashFlow& f) { return d < f.date; });
  const std::span<const CashFlow> later(first, g.flows.end());
  if (start > 0) {
    std::vector<CashFlow> after;
    after.reserve(later.size() + 1);
    // The start value acts as a purchase on the start date and goes first to keep the flows
    // ascending.
    after.push_back(CashFlow{startDate, -start});
    after.insert(after.end(), later.begin(), later.end());
    return moneyWeightedReturn(after);
  }
  // Nothing held at the start: the flows after it as they are, if any put money in.
  if (std::none_of(later.begin(), later.end(), [](const CashFlow& f) { return f.amount < 0; })) return std::nullopt;
  // Every flow after the start: the group's own money-weighted return, computed once.
  return first == g.flows.begin() ? g.moneyWeighted() : moneyWeightedReturn(later);
}

std::optional<double> periodMeasure(GroupStats& g, const PeriodMeasure& period, const PivotConfig& config,
                                    const PivotContext& ctx) {
  // n must be at least 1, since it is a divisor in the annual form. It is also the index into the
  // past prices.
  const int n = period.years == 0 ? config.customYears : period.years;
  const size_t k = static_cast<size_t>(n);
  std::optional<double> total;
  if (!period.own) {
    double now = 0, then = 0;
    for (const ExplorerLeaf* l : g.leaves) {
      // A leaf without a price that far back is left out of both sums, as counting it in one would
      // distort the ratio. Today's quantity is used on both sides: 10 units that went from 40 to
      // 50 give 25 %, whenever they were bought.
      if (k >= l->pastPrice.size() || !l->pastPrice[k]) continue;
      now += l->qty * l->last;
      then += l->qty * *l->pastPrice[k];
    }
    if (then <= 0) return std::nullopt;
    total = (now / then - 1) * 100;
  } else {
    // The total and the annual measure of the same years share one return.
    auto [own, fresh] = g.ownReturns.try_emplace(n);
    if (fresh) own->second = ownReturn(g, n, ctx);
    if (!own->second) return std::nullopt;
    // The own return is a yearly percentage, so the total compounds it: 10 % over 3 years is 1.1³
    // − 1 = 33.1 %. The annual form below takes the root and returns to 10 %.
    total = (std::pow(1 + *own->second / 100, n) - 1) * 100;
  }
  if (!period.annual) return total;
  return (std::pow(1 + *total / 100, 1.0 / n) - 1) * 100;
}

std::optional<double> measureOf(GroupStats& g, std::string_view id, const PivotConfig& config, const PivotContext& ctx,
                                double weightTotal) {
  if (g.leaves.empty()) return std::nullopt;
  if (id == "qty" || id == "value" || id == "cost" || id == "gain" || id == "weight") {
    // The one unit of a followed asset is not a holding, so a group of followed assets has none of
    // these five measures.
    if (g.followedOnly) return std::nullopt;
    if (id == "qty") return g.qty;
    if (id == "value") return g.p;
    // Cost and gain switch to the flows under the same condition as gainPct, which keeps gain over
    // cost equal to that percentage.
    if (id == "cost") return g.putIn > 0 ? g.putIn : g.u;
    if (id == "gain") return g.putIn > 0 ? g.net : g.p - g.u;
    return weightTotal == 0 ? std::optional<double>() : g.p / weightTotal * 100;
  }
  if (id == "gainPct") return g.gainPct();
  if (id == "cagr") return g.moneyWeighted();
  if (id == "realCagr" || id == "realGainPct") {
    if (ctx.rates.empty() || g.flows.empty()) return std::nullopt;
    // Inflation spans the group's first to last flow, which relies on the date order and on the
    // empty check above. The total gain is set against cumulative inflation, the yearly return
    // against the annual one.
    InflationOver inflation = inflationOver(g.flows.front().date, g.flows.back().date, ctx.rates);
    if (id == "realGainPct") return realReturn(g.gainPct(), inflation.cumulative);
    auto nominal = g.moneyWeighted();
    if (!nominal) return std::nullopt;
    return realReturn(*nominal, inflation.annual);
  }
  if (id == "buyHoldPct") return g.buyHoldMean();
  if (id == "buyHoldCagr") {
    // A single owned leaf has a figure based on its own dates. A larger group may have no common
    // start, so its mean is annualised over the span of its flows.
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
      // Gains and bases are summed before dividing, so large holdings weigh more: 10 on a base of
      // 100 and 0 on 900 give 1 %.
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
  // Sorts the flows of this one group, which suits a single figure; pivot shares one FlowOrder
  // among its cells instead. GroupStats copies the flows it needs, so the temporary order may end
  // with this statement.
  GroupStats stats(group, FlowOrder(group));
  return measureOf(stats, id, config, ctx, weightTotal);
}

// ---- The table -------------------------------------------------------------------------------
namespace {

using Group = std::vector<const ExplorerLeaf*>;

// Fills `table` from the leaves. The objects it refers to must outlive it, and weightTotal,
// columnOf and columnCount have to be set before the first row, since rowOf and cellOf read them.
struct Builder {
  const PivotConfig& config;
  const PivotContext& ctx;
  const std::optional<PivotSort>& sort;
  double weightTotal = 0;
  std::unordered_map<const ExplorerLeaf*, size_t> columnOf;  // open and followed leaves only
  size_t columnCount = 0;                                    // without "Total"
  PivotTable& table;
  const FlowOrder& order;  // the flows of the kept leaves

  PivotCell cellOf(const Group& leaves) const {
    PivotCell cell;
    if (leaves.empty()) {
      // An empty cell still holds one missing value per measure, so values and measures keep the
      // same index.
      cell.values.assign(config.values.size(), std::nullopt);
      return cell;
    }
    GroupStats stats(leaves, order);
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
    // The last cell covers the whole row and is the one sortRows compares. It includes closed
    // leaves, which have no column, so it can differ from the sum of the cells before it.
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
      // The map finds a known key combination while the list keeps the order of appearance;
      // iterating over the map would sort by key.
      auto [it, fresh] = index.try_emplace(keys, groups.size());
      if (fresh) groups.push_back({keys, {}});
      groups[it->second].second.push_back(l);
    }
    return groups;
  }

  // A "posicion" group forms a row only with an open leaf.
  static bool formsRow(const Group& g, const std::vector<std::string>& levels) {
    // Closed tickers thus get no row of their own at this level, yet they still count in enclosing
    // rows and in the total.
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
      // Two missing values count as equal and a present one precedes a missing one in both
      // directions, which keeps the comparison consistent for the sort.
      if (!va || !vb) return va.has_value() && !vb.has_value();
      return sort->descending ? *va > *vb : *va < *vb;
    });
  }

  // Builds the rows of one level and calls itself for the next level within each group. levelIndex
  // must be a valid place in config.rows, so pivot calls this only when there are row levels. A
  // row is added just before its children, and `depth` tells how deep it is nested.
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
      // Moved last because the row and its label are computed from the group. `rows` and `groups`
      // stay parallel, so the sorted indices below address both.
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

  // Makes one row per combination of the levels, with a key and a label for each level and no
  // subtotals.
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

}  // namespace

bool byPurchase(const PivotConfig& c) {
  return std::find(c.rows.begin(), c.rows.end(), "transaccion") != c.rows.end() ||
         std::find(c.cols.begin(), c.cols.end(), "transaccion") != c.cols.end();
}

PivotTable pivot(const std::vector<ExplorerLeaf>& leaves, const PivotConfig& config, const PivotContext& ctx,
                 const std::optional<PivotSort>& sort) {
  PivotTable table;
  const bool purchases = byPurchase(config);
  std::map<std::string, std::set<std::string>> selected;
  for (const auto& level : config.filterLevels) {
    auto it = config.filterValues.find(level);
    if (it == config.filterValues.end()) continue;  // a level just added: everything selected
    if (it->second.empty()) table.nothingSelected = true;
    selected[level] = std::set<std::string>(it->second.begin(), it->second.end());
  }
  // Returned without columns or rows, not even the total; the flag sets this apart from filters
  // that matched nothing.
  if (table.nothingSelected) return table;

  Group kept;
  for (const auto& leaf : leaves) {
    // Positions and their purchases describe the same units, so one of the two kinds is dropped to
    // avoid counting them twice. Closed and followed leaves pass in both cases.
    if (leaf.kind == (purchases ? LeafKind::Position : LeafKind::Purchase)) continue;
    bool pass = true;
    for (const auto& [level, values] : selected) {
      // Followed assets belong to no wallet and no holder: those filters leave them alone.
      if (leaf.followed() && (level == "cartera" || level == "titular")) continue;
      pass = pass && values.count(levelKey(leaf, level)) > 0;
    }
    if (pass) kept.push_back(&leaf);
  }

  const FlowOrder order(kept);
  Builder b{config, ctx, sort, 0, {}, 0, table, order};
  for (const ExplorerLeaf* l : kept) {
    // The weights share one denominator, the value of the owned leaves that passed the filters, so
    // changing a filter changes the weights.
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
  // Added after columnCount is read, because rowOf appends the total cell itself. Its empty keys
  // are what toJson takes as the mark of the total.
  table.columns.push_back(PivotColumn{});  // "Total"

  if (!config.rows.empty()) {
    if (config.layout == "tabla")
      b.flat(kept);
    else
      b.nest(kept, 0, 0);
  }
  // Computed from the leaves and not from the rows above, since returns cannot be summed and
  // closed tickers may have no row.
  PivotRow total = b.rowOf(kept);
  total.total = true;
  total.labels = {config.rows.empty() ? "Total" : "Total general"};
  table.rows.push_back(std::move(total));
  return table;
}

Json toJson(const PivotTable& t, const PivotConfig& config) {
  // JSON has no infinity or NaN, so such a result becomes null like a missing value.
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
