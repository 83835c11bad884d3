/*
 * Turns a group of transactions into open lots and realised gains per wallet and ticker.
 * Transactions are first split into groups tied together by transfers, because a transfer carries
 * cost from one ticker or wallet to another and both must be replayed together. Pool methods are
 * handed to the pool engine; the others run through a replay that builds up lots and disposals
 * referring to each other by index. Wash sales are settled in a second pass, once later purchases
 * are known, and move losses along those references. The answer is summed up last, so it sees the
 * adjusted costs and gains.
 */
#include "core/engine/lots.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/engine/kinds.h"
#include "core/engine/lot_replay.h"

namespace corvena::engine {

using namespace lotreplay;

namespace {

// `qty` is what is still open. An emptied lot stays in the arena with its `consumed` and `movedTo`
// records, so that a wash-sale deferral can still follow the units that left it.
struct WorkLot {
  std::string date;
  double qty = 0;
  std::string walletId;
  std::string ticker;
  double unitCost = 0;
  double washDeferred = 0;
  std::vector<std::pair<size_t, double>> consumed;  // {disposal, qty}
  std::vector<std::pair<size_t, double>> movedTo;   // {lot it became, qty} by deferring transfers
  std::optional<std::string> lockedUntil;
};

// A purchase that may replace shares sold at a loss. `washUsed` counts the units already set
// against a loss, so that no unit serves twice.
struct Acquisition {
  size_t lot = 0;
  std::string date;
  std::string ticker;
  std::string owner;
  double qty = 0;
  double washUsed = 0;
};

// `unitCost` is a copy from the moment of the sale; later splits, capital returns or deferrals of
// the lot do not reach it.
struct Leg {
  size_t lot = 0;
  double qty = 0;
  double unitCost = 0;
};

struct Disposal {
  std::string date;
  std::string walletId;
  std::string ticker;
  std::string year;
  double qty = 0;
  double netPrice = 0;
  std::vector<Leg> legs;
  double shortGain = 0;
  double longGain = 0;
  double washDisallowed = 0;
};

// Keeps the original lot's date and lock, so that a deferring transfer preserves the age of the
// units.
struct CarriedLeg {
  size_t from = 0;  // the lot the units came from
  std::string date;
  double qty = 0;
  double unitCost = 0;
  std::optional<std::string> lockedUntil;
};

// `legs` is filled only when the transfer defers; otherwise `cost` holds the market value the
// receiving lot starts from.
struct Carry {
  std::vector<CarriedLeg> legs;
  double qtyOut = 0;
  double cost = 0;
  bool defers = false;
};

using Key = std::pair<std::string, std::string>;  // wallet, ticker

// Good for one run: the state is filled once and moved out by answer(). The rules are held by
// reference and must outlive the object.
class LotReplay {
 public:
  explicit LotReplay(const LotRules& rules) : rules_(rules), lifo_(rules.regime->method == "lifo") {}

  LotGroupResult run(std::span<const Transaction* const> groupTxs) {
    auto ordered = lotOrder(groupTxs);
    // The incoming legs are needed before the first transaction is applied, as an outgoing leg is
    // judged by its partner. Wash sales wait for the full pass, since a replacement may be bought
    // up to 30 days after the sale.
    incoming_ = incomingLegs(ordered);
    for (const Transaction* t : ordered) apply(*t);
    if (rules_.regime->washSale) applyWashSales();
    return answer();
  }

 private:
  // Arena indices with the oldest lot in front. The first call for a key also creates its row in
  // the answer. The reference stays good while other keys are added, because map nodes do not
  // move.
  std::deque<size_t>& lotsOf(const std::string& wallet, const std::string& ticker) {
    auto [it, fresh] = open_.try_emplace(Key{wallet, ticker});
    if (fresh) order_.push_back(it->first);
    return it->second;
  }

  // Takes q units from the wallet's lots in the method's order; the legs taken and the units
  // that no lot covered.
  double consume(std::deque<size_t>& lots, double q, std::vector<Leg>& legs) {
    // With 10 units at 5 and then 10 at 7, a sale of 12 takes 10 at 5 and 2 at 7; under "lifo" it
    // takes 10 at 7 and 2 at 5.
    double remaining = q;
    while (remaining > kLotEpsilon && !lots.empty()) {
      size_t idx = lifo_ ? lots.back() : lots.front();
      WorkLot& lot = arena_[idx];
      double take = std::min(lot.qty, remaining);
      legs.push_back({idx, take, lot.unitCost});
      lot.qty -= take;
      remaining -= take;
      if (lot.qty <= kLotEpsilon) {
        if (lifo_)
          lots.pop_back();
        else
          lots.pop_front();
      }
    }
    return std::max(0.0, remaining);
  }

  // Files a disposal: every leg gains qty × (netPrice − unitCost) in its term.
  void dispose(Disposal d) {
    // The place this disposal will have once it is pushed below; nothing may be added to the list
    // in between.
    size_t index = disposals_.size();
    for (const Leg& leg : d.legs) {
      double gain = leg.qty * (d.netPrice - leg.unitCost);
      const WorkLot& lot = arena_[leg.lot];
      // A regime that does not split by term files everything as long.
      if (rules_.regime->splitTerm && !isLongTerm(lot.date, d.date))
        d.shortGain += gain;
      else
        d.longGain += gain;
      arena_[leg.lot].consumed.emplace_back(index, leg.qty);
    }
    lotsOf(d.walletId, d.ticker);  // the row exists even when every lot is gone
    disposals_.push_back(std::move(d));
  }

  Disposal disposalOf(const Transaction& t, double netPrice) const {
    Disposal d;
    d.date = t.date;
    d.walletId = t.walletId;
    d.ticker = t.ticker;
    d.year = fiscalYear(t.date, *rules_.regime);
    d.qty = t.qty;
    d.netPrice = netPrice;
    return d;
  }

  // Answers the lot's index, which stays valid for the whole replay because lots are not removed
  // from the arena.
  size_t newLot(WorkLot lot) {
    arena_.push_back(std::move(lot));
    return arena_.size() - 1;
  }

  void apply(const Transaction& t) {
    switch (kindOf(t.type)) {
      case Kind::kCompra:
      case Kind::kReinversion: {
        if (t.qty <= 0) return;
        // The commission becomes part of the cost: 10 units at 5 with a commission of 1 cost 5.1
        // each.
        double unit = (t.qty * t.price + t.commission) / t.qty;
        size_t idx = newLot({t.date, t.qty, t.walletId, t.ticker, unit, 0, {}, {}, t.lockedUntil});
        lotsOf(t.walletId, t.ticker).push_back(idx);
        // Appended in replay order, which keeps the list sorted by date for the wash-sale search.
        acquisitions_.push_back({idx, t.date, t.ticker, rules_.ownerKey(t.walletId), t.qty, 0});
        return;
      }
      case Kind::kTraspasoSalida:
        if (t.qty > 0 && t.transferId) transferOut(t);
        return;
      case Kind::kTraspasoEntrada:
        if (t.qty > 0 && t.transferId) transferIn(t);
        return;
      case Kind::kVenta: {
        // The commission is spread over the units: 10 sold at 12 with a commission of 2 net 11.8
        // each. The test avoids a division by zero.
        Disposal d = disposalOf(t, t.qty != 0 ? t.price - t.commission / t.qty : t.price);
        // Units that no lot covers get no leg, so they lead to the warning and add nothing to the
        // gain.
        double unmatched = consume(lotsOf(t.walletId, t.ticker), t.qty, d.legs);
        if (unmatched > kLotEpsilon)
          warnings_.add("Venta de " + qtyText(t.qty) + " uds el " + t.date + " con solo " + fixed4(t.qty - unmatched) +
                        " en lotes; histórico incompleto.");
        dispose(std::move(d));
        return;
      }
      case Kind::kSplit: {
        if (t.qty <= 0) return;
        for (size_t idx : lotsOf(t.walletId, t.ticker)) {
          WorkLot& lot = arena_[idx];
          // Here `qty` is the factor: 10 units at 12 split by 3 become 30 at 4, still 120 in all.
          // Only this wallet's open lots change.
          lot.qty *= t.qty;
          lot.unitCost /= t.qty;
          // What left the lot before is counted in today's units too, so that its share of a
          // later wash-sale deferral stays in proportion.
          for (auto& c : lot.consumed) c.second *= t.qty;
          for (auto& m : lot.movedTo) m.second *= t.qty;
        }
        return;
      }
      case Kind::kDevolucionCapital: {
        auto& lots = lotsOf(t.walletId, t.ticker);
        double held = 0;
        for (size_t idx : lots) held += arena_[idx].qty;
        if (held <= kLotEpsilon) return;
        // The money is spread evenly over the units held: 30 over 20 units lowers each unit's cost
        // by 1.5, and a lot that cost 1 stops at 0.
        double perUnit = t.total / held;
        for (size_t idx : lots) arena_[idx].unitCost = std::max(0.0, arena_[idx].unitCost - perUnit);
        return;
      }
      default:
        return;
    }
  }

  void transferOut(const Transaction& t) {
    std::vector<Leg> legs;
    double unmatched = consume(lotsOf(t.walletId, t.ticker), t.qty, legs);
    if (unmatched > kLotEpsilon)
      warnings_.add("Traspaso de " + qtyText(t.qty) + " uds el " + t.date + " con solo " + fixed4(t.qty - unmatched) +
                    " en lotes; histórico incompleto.");
    double moved = t.qty - unmatched;
    double cost = 0;
    for (const Leg& l : legs) cost += l.qty * l.unitCost;
    auto in = incoming_.find(*t.transferId);
    TransferRule rule = transferRule(t, in == incoming_.end() ? nullptr : in->second, rules_);
    if (rule.warning) warnings_.add(*rule.warning);
    Carry carry;
    carry.qtyOut = moved;
    if (rule.defers) {
      // A lot emptied by this very transfer can still be read here, as it left the open list but
      // not the arena.
      for (const Leg& l : legs)
        carry.legs.push_back({l.lot, arena_[l.lot].date, l.qty, l.unitCost, arena_[l.lot].lockedUntil});
      carry.cost = cost;
      carry.defers = true;
    } else {
      // Without deferral the leg is treated as a sale at the transfer's price. The gain is filed
      // now, and the same price times the units moved becomes the receiver's cost.
      Disposal d = disposalOf(t, t.price);
      d.legs = std::move(legs);
      dispose(std::move(d));
      carry.cost = moved * t.price;
    }
    carries_[*t.transferId] = std::move(carry);
  }

  void transferIn(const Transaction& t) {
    auto it = carries_.find(*t.transferId);
    if (it == carries_.end()) {
      warnings_.add(missingInLegWarning(t));
      return;
    }
    const Carry& carry = it->second;
    // Units received per unit sent. When 100 sent become 40, the ratio is 0.4, and a leg of 60 at
    // 8 arrives as 24 at 20: the cost of 480 is unchanged. The incoming commission is added per
    // unit on top.
    double ratio = carry.qtyOut > kLotEpsilon ? t.qty / carry.qtyOut : 0;
    double fee = t.commission / t.qty;
    auto& lots = lotsOf(t.walletId, t.ticker);
    if (carry.defers && ratio > 0) {
      for (const CarriedLeg& l : carry.legs) {
        double qty = l.qty * ratio;
        if (qty <= kLotEpsilon) continue;
        size_t idx = newLot({l.date, qty, t.walletId, t.ticker, l.unitCost / ratio + fee, 0, {}, {}, l.lockedUntil});
        lots.push_back(idx);
        // Recorded in the old lot's units, as the shares of a later deferral are worked out within
        // that lot.
        arena_[l.from].movedTo.emplace_back(idx, l.qty);
      }
    } else {
      // The lot is dated on arrival, so its age starts anew. A deferring transfer whose outgoing
      // leg found no units also ends up here.
      size_t idx = newLot({t.date, t.qty, t.walletId, t.ticker, carry.cost / t.qty + fee, 0, {}, {}, std::nullopt});
      lots.push_back(idx);
      // A taxed transfer counts as a new purchase for wash sales. Units that came by deferral do
      // not, because they were registered when first acquired.
      if (!carry.defers) acquisitions_.push_back({idx, t.date, t.ticker, rules_.ownerKey(t.walletId), t.qty, 0});
    }
    // Carried lots bring old dates, so the list is sorted again to keep the oldest in front for
    // consume(). Lots of equal date stay in order of arrival.
    std::stable_sort(lots.begin(), lots.end(), [&](size_t a, size_t b) { return arena_[a].date < arena_[b].date; });
  }

  // Spreads a deferred loss over a replacement lot in proportion to units: the open units' cost
  // rises and units sold lower those sales' gains. A lot that holds neither (every unit moved on
  // by deferring transfers) passes it on to the lots its units became, so that it is not lost.
  // True when some fell on units already sold.
  bool spreadDeferral(size_t idx, double amount) {
    // A deferral of 50 on a lot with 6 units open and 4 sold puts 30 on the open ones, raising
    // their unit cost by 5, and takes 20 off the gains of the sales.
    WorkLot& lot = arena_[idx];
    double consumed = 0, moved = 0;
    for (const auto& c : lot.consumed) consumed += c.second;
    for (const auto& m : lot.movedTo) moved += m.second;
    double open = std::max(0.0, lot.qty);
    double ever = open + consumed;
    // Nothing is open or sold, so the amount follows the transferred units. The recursion ends
    // because a lot moves only into lots created after it.
    if (ever <= kLotEpsilon) {
      if (moved <= kLotEpsilon) return false;
      bool sold = false;
      std::vector<std::pair<size_t, double>> movedTo = lot.movedTo;  // the recursion may grow the arena
      for (const auto& [next, q] : movedTo) sold |= spreadDeferral(next, amount * q / moved);
      return sold;
    }
    if (open > kLotEpsilon) {
      double part = amount * open / ever;
      lot.unitCost += part / open;
      lot.washDeferred += part;
    }
    bool sold = false;
    for (const auto& [later, q] : lot.consumed) {
      double part = amount * q / ever;
      if (part <= 1e-12) continue;
      sold = true;
      Disposal& ld = disposals_[later];
      // The reduction is divided by the size of the sale's two results, whatever their sign: with
      // 30 short and −10 long, a part of 10 takes 7.5 off short and 2.5 off long. A sale that came
      // out at zero takes it as long.
      double size = std::abs(ld.shortGain) + std::abs(ld.longGain);
      if (size == 0) {
        ld.longGain -= part;
      } else {
        double sh = std::abs(ld.shortGain) / size;
        ld.shortGain -= part * sh;
        ld.longGain -= part * (1 - sh);
      }
    }
    return sold;
  }

  // Moves disallowed losses onto replacement shares bought within 30 days either side, in the
  // order of the disposals and of the acquisitions (both already by date).
  void applyWashSales() {
    bool soldShare = false;
    for (size_t di = 0; di < disposals_.size(); ++di) {
      Disposal& d = disposals_[di];
      double lossQty = 0, loss = 0;
      // Loss-making legs are counted on their own, so a gain on another leg of the same sale does
      // not hide them.
      for (const Leg& l : d.legs) {
        if (d.netPrice < l.unitCost) {
          lossQty += l.qty;
          loss += l.qty * (d.netPrice - l.unitCost);
        }
      }
      if (lossQty <= kLotEpsilon) continue;
      std::string from = addDays(d.date, -30), to = addDays(d.date, 30);
      std::string owner = rules_.ownerKey(d.walletId);
      // Searching by date works because acquisitions were added in replay order. Both ends of the
      // 30-day window are included.
      auto first = std::lower_bound(acquisitions_.begin(), acquisitions_.end(), from,
                                    [](const Acquisition& a, const std::string& date) { return a.date < date; });
      double unmatched = lossQty;
      std::vector<std::pair<size_t, double>> matches;  // {acquisition, units}
      for (auto a = first; a != acquisitions_.end() && a->date <= to && unmatched > kLotEpsilon; ++a) {
        if (a->ticker != d.ticker || a->owner != owner) continue;
        // A lot that this sale itself drew from is not a replacement for it.
        bool own = std::any_of(d.legs.begin(), d.legs.end(), [&](const Leg& l) { return l.lot == a->lot; });
        if (own) continue;
        double free = a->qty - a->washUsed;
        if (free <= kLotEpsilon) continue;
        double take = std::min(free, unmatched);
        a->washUsed += take;
        unmatched -= take;
        matches.emplace_back(static_cast<size_t>(a - acquisitions_.begin()), take);
      }
      double matched = lossQty - unmatched;
      if (matched <= kLotEpsilon) continue;
      // `loss` is negative, so this is positive. A loss of 40 on 10 units with 6 replaced
      // disallows 24.
      double disallowed = -loss * matched / lossQty;
      d.washDisallowed += disallowed;
      // The amount goes back to the terms that made the loss, in proportion: with −30 short and
      // −10 long, 24 adds 18 and 6, leaving −12 and −4. If neither term shows a loss any more, it
      // goes to long.
      double shortLoss = std::min(0.0, d.shortGain), longLoss = std::min(0.0, d.longGain);
      if (shortLoss + longLoss < -kLotEpsilon) {
        double sum = shortLoss + longLoss;
        d.shortGain += disallowed * shortLoss / sum;
        d.longGain += disallowed * longLoss / sum;
      } else {
        d.longGain += disallowed;
      }
      for (const auto& [ai, units] : matches) {
        // Each replacement lot takes on the part of the loss that matches the units it supplied,
        // so the shares add up to the amount disallowed.
        double share = disallowed * units / matched;
        soldShare |= spreadDeferral(acquisitions_[ai].lot, share);
      }
    }
    if (soldShare)
      warnings_.add(
          "Wash sale: alguna pérdida diferida cayó sobre participaciones ya vendidas; el mayor coste se ha aplicado "
          "a aquella venta, pero no se ha vuelto a comprobar si esa venta genera otra wash sale.");
  }

  // Run after the wash sales, as they change both gains and unit costs. dispose() made a row for
  // each disposal's key, so no realised figure is left without one.
  LotGroupResult answer() {
    std::map<Key, std::map<std::string, RealizedYear>> realized;
    for (const Disposal& d : disposals_) {
      RealizedYear& y = realized[{d.walletId, d.ticker}][d.year];
      y.shortTerm += d.shortGain;
      y.longTerm += d.longGain;
      y.washDisallowed += d.washDisallowed;
    }
    LotGroupResult out;
    for (const Key& k : order_) {
      WalletLots w{k.first, k.second, {}, {}};
      for (size_t idx : open_[k]) {
        const WorkLot& l = arena_[idx];
        if (l.qty <= kLotEpsilon) continue;
        Lot lot{l.date, l.qty, l.unitCost, std::nullopt, std::nullopt, l.lockedUntil};
        // Open lots are judged as of today, whereas realised gains were judged at the date of
        // sale.
        if (rules_.regime->splitTerm) lot.term = isLongTerm(l.date, rules_.today) ? "long" : "short";
        if (l.washDeferred > kLotEpsilon) lot.washDeferred = roundCents(l.washDeferred);
        w.lots.push_back(std::move(lot));
      }
      if (auto r = realized.find(k); r != realized.end()) {
        w.realizedByYear = std::move(r->second);
        roundRealized(w.realizedByYear);
      }
      out.byWallet.push_back(std::move(w));
    }
    out.warnings = warnings_.take();
    return out;
  }

  const LotRules& rules_;
  bool lifo_;
  std::map<std::string, const Transaction*> incoming_;
  // A deque, so that references to lots survive when new ones are added at the end.
  std::deque<WorkLot> arena_;
  std::map<Key, std::deque<size_t>> open_;
  std::vector<Key> order_;
  std::vector<Acquisition> acquisitions_;
  std::vector<Disposal> disposals_;
  std::map<std::string, Carry> carries_;
  Warnings warnings_;
};

}  // namespace

// Decided by exclusion: a missing type, or any text not in this list, counts as a fund.
bool isFundType(const std::optional<std::string>& type) {
  if (!type) return true;
  static const char* const kNotFunds[] = {"stock", "etf", "crypto", "commodity", "real_estate", "cash"};
  return std::none_of(std::begin(kNotFunds), std::end(kNotFunds), [&](const char* t) { return *type == t; });
}

// poolEngine expects its input already in replay order, whereas LotReplay sorts for itself.
LotGroupResult lotEngine(std::span<const Transaction* const> groupTxs, const LotRules& rules) {
  if (isPoolMethod(rules.regime->method)) return poolEngine(lotOrder(groupTxs), rules);
  return LotReplay(rules).run(groupTxs);
}

// Transfers from A to B and from B to C put A, B and C into one group even if A and C share no
// transfer. Groups come in order of first appearance and keep the input order inside.
std::vector<std::vector<const Transaction*>> assetGroups(std::span<const Transaction* const> txs) {
  // Union-find over ticker indices, joined by the two legs of each transferId.
  std::unordered_map<std::string_view, int> index;
  std::vector<int> parent;
  std::vector<int> tickerOf(txs.size(), -1);
  auto find = [&](int x) {
    while (parent[static_cast<size_t>(x)] != x) {
      auto& p = parent[static_cast<size_t>(x)];
      p = parent[static_cast<size_t>(p)];  // path halving
      x = p;
    }
    return x;
  };
  std::unordered_map<std::string_view, int> firstLeg;  // transferId → ticker index
  for (size_t i = 0; i < txs.size(); ++i) {
    const Transaction* t = txs[i];
    Kind k = kindOf(t->type);
    if (isCashFlowKind(k)) continue;
    // A new ticker gets the next index and is its own parent, that is, a group of one until a
    // transfer joins it.
    auto [it, fresh] = index.emplace(t->ticker, static_cast<int>(parent.size()));
    if (fresh) parent.push_back(it->second);
    tickerOf[i] = it->second;
    if (!isTransferKind(k) || !t->transferId) continue;
    auto [leg, first] = firstLeg.emplace(*t->transferId, it->second);
    // The second leg of a transferId joins its ticker to that of the first; with the same ticker
    // on both sides nothing changes.
    if (!first) {
      int a = find(leg->second), b = find(it->second);
      if (a != b) parent[static_cast<size_t>(a)] = b;
    }
  }
  std::vector<int> groupOfRoot(parent.size(), -1);
  std::vector<std::vector<const Transaction*>> groups;
  for (size_t i = 0; i < txs.size(); ++i) {
    // Cash-flow transactions kept −1 and belong to no group.
    if (tickerOf[i] < 0) continue;
    int& g = groupOfRoot[static_cast<size_t>(find(tickerOf[i]))];
    if (g < 0) {
      g = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[static_cast<size_t>(g)].push_back(txs[i]);
  }
  return groups;
}

// Optional fields are left out when unset rather than written as null.
Json toJson(const Lot& lot) {
  Json j{{"date", lot.date}, {"qty", lot.qty}, {"unitCost", lot.unitCost}};
  if (lot.term) j["term"] = *lot.term;
  if (lot.washDeferred) j["washDeferred"] = *lot.washDeferred;
  if (lot.lockedUntil) j["lockedUntil"] = *lot.lockedUntil;
  return j;
}

}  // namespace corvena::engine
