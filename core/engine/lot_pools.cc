// The average-cost and "s104" replays: one pool per holder and ticker over all of that holder's
// wallets, each wallet keeping its own quantity; for "s104" the same-day and 30-day matching
// runs first and takes those units out of the pool.
#include <algorithm>
#include <map>

#include "core/engine/kinds.h"
#include "core/engine/lot_replay.h"

namespace corvena::engine::lotreplay {
namespace {

// A buy whose units sales may still claim. `unitCost` includes the commission: 10 units at 5 with
// a commission of 1 cost 5.1 each. `remaining` is shared by the sales, so units one sale takes are
// gone for the next.
struct Candidate {
  const Transaction* buy = nullptr;
  double unitCost = 0;
  double remaining = 0;
};

// Keyed by the transaction's address, so poolEngine has to look up with the very pointers it
// passed in, not with copies.
struct Matching {
  std::map<const Transaction*, std::pair<double, double>> sales;  // sale → {qty, cost} matched
  std::map<const Transaction*, double> buys;                      // buy → qty taken by matches
};

// Same-day buys first, then buys of the next 30 days in date order; a buy with a split of the
// group between it and the sale is left to the pool.
Matching ukMatching(std::span<const Transaction* const> ordered, const LotRules& rules, Warnings& warnings) {
  // The lists inherit the date order of `ordered`, which the binary search further down depends
  // on.
  std::map<std::pair<std::string, std::string>, std::vector<Candidate>> candidates;  // (owner, ticker)
  std::vector<std::string> splitDates;
  for (const Transaction* t : ordered) {
    Kind k = kindOf(t->type);
    if ((k == Kind::kCompra || k == Kind::kReinversion) && t->qty > 0)
      candidates[{rules.ownerKey(t->walletId), t->ticker}].push_back(
          {t, (t->qty * t->price + t->commission) / t->qty, t->qty});
    if (k == Kind::kSplit) splitDates.push_back(t->date);
  }
  // Looks at the first split dated after the sale. One on the sale's own day does not count as
  // between, one on the buy's day does.
  auto splitBetween = [&](const std::string& sale, const std::string& buy) {
    auto it = std::upper_bound(splitDates.begin(), splitDates.end(), sale);
    return it != splitDates.end() && *it <= buy;
  };
  Matching m;
  bool splitSkipped = false;
  for (const Transaction* s : ordered) {
    if (kindOf(s->type) != Kind::kVenta || s->qty <= 0) continue;
    auto found = candidates.find({rules.ownerKey(s->walletId), s->ticker});
    if (found == candidates.end()) continue;
    auto& list = found->second;
    double needed = s->qty, qty = 0, cost = 0;
    // Starting at the sale's own date leaves earlier buys to the pool. A sale of 10, with a
    // same-day buy of 4 at 5.1 and one of 20 at 6 twelve days later, takes 4 and then 6 at a cost
    // of 20.4 + 36 = 56.4; 14 units of the later buy stay free.
    auto it = std::lower_bound(list.begin(), list.end(), s->date,
                               [](const Candidate& c, const std::string& d) { return c.buy->date < d; });
    for (; it != list.end() && needed > kLotEpsilon; ++it) {
      const std::string& day = it->buy->date;
      if (day != s->date) {
        // Later entries are further away still, so the search can stop. A buy exactly 30 days on
        // still matches.
        if (daysBetween(s->date, day) > 30) break;
        if (splitBetween(s->date, day)) {
          splitSkipped = true;
          continue;
        }
      }
      double take = std::min(it->remaining, needed);
      if (take <= 0) continue;
      it->remaining -= take;
      needed -= take;
      qty += take;
      cost += take * it->unitCost;
      // Summed, because several sales may draw on the same buy.
      m.buys[it->buy] += take;
    }
    if (qty > 0) m.sales[s] = {qty, cost};
  }
  if (splitSkipped)
    warnings.add(
        "Regla de los 30 días: alguna recompra quedó al otro lado de un split y se ha llevado al Section 104 pool en "
        "vez de emparejarla.");
  return m;
}

struct Pool {
  double qty = 0;
  double cost = 0;
  std::string first;
  void add(double q, double c, const std::string& date) {
    if (qty <= kLotEpsilon) first = date;
    qty += q;
    cost += c;
  }
  // Removes q units at the average cost and answers that cost.
  double take(double q) {
    // A proportional share: taking 4 of 10 units that cost 50 answers 20 and leaves 6 units with
    // 30, so the average stays at 5. Callers cap q at the pool's quantity.
    double c = qty > 0 ? q / qty * cost : 0;
    qty -= q;
    cost -= c;
    // The reset clears rounding residue and the date, so the next add starts a fresh holding.
    if (qty <= kLotEpsilon) *this = Pool{};
    return c;
  }
};

}  // namespace

// `ordered` must come from lotOrder: an outgoing leg has to store its carry before the incoming
// leg asks for it, and the matching searches by date.
LotGroupResult poolEngine(std::span<const Transaction* const> ordered, const LotRules& rules) {
  Warnings warnings;
  const TaxRegime& regime = *rules.regime;
  Matching uk;
  // Runs ahead of the replay because a sale may be matched with a buy that comes later. For other
  // methods `uk` stays empty and whole quantities go through the pool.
  if (regime.method == "s104") uk = ukMatching(ordered, rules, warnings);
  auto incoming = incomingLegs(ordered);
  using Key = std::pair<std::string, std::string>;
  std::map<Key, Pool> pools;  // (owner, ticker)
  std::map<Key, double> walletQty;
  std::vector<Key> order;
  std::map<Key, std::map<std::string, RealizedYear>> realized;
  std::map<std::string, double> carries;  // transferId → cost carried
  // The first touch also fixes the wallet's place in the answer, which is built from `order`; a
  // branch that files a gain must therefore come through here too.
  auto wallet = [&](const Transaction& t) -> double& {
    Key k{t.walletId, t.ticker};
    if (!walletQty.count(k)) order.push_back(k);
    return walletQty[k];
  };
  auto poolOf = [&](const Transaction& t) -> Pool& { return pools[{rules.ownerKey(t.walletId), t.ticker}]; };
  auto file = [&](const Transaction& t, double gain) {
    realized[{t.walletId, t.ticker}][fiscalYear(t.date, regime)].longTerm += gain;
  };

  for (const Transaction* tp : ordered) {
    const Transaction& t = *tp;
    switch (kindOf(t.type)) {
      case Kind::kTraspasoSalida: {
        if (t.qty <= 0 || !t.transferId) break;
        Pool& pool = poolOf(t);
        double out = std::min(t.qty, pool.qty);
        double costOut = out > 0 ? pool.take(out) : 0;
        wallet(t) -= t.qty;
        auto in = incoming.find(*t.transferId);
        TransferRule rule = transferRule(t, in == incoming.end() ? nullptr : in->second, rules);
        if (rule.warning) warnings.add(*rule.warning);
        // With 10 units of average cost 8 leaving at a price of 12, a deferring transfer carries
        // 80 and files nothing; otherwise a gain of 40 is filed and 120 is carried as the new
        // cost.
        if (rule.defers) {
          carries[*t.transferId] = costOut;
        } else {
          file(t, out * t.price - costOut);
          carries[*t.transferId] = out * t.price;
        }
        break;
      }
      case Kind::kTraspasoEntrada: {
        if (t.qty <= 0 || !t.transferId) break;
        auto carry = carries.find(*t.transferId);
        if (carry == carries.end()) {
          warnings.add(missingInLegWarning(t));
          break;
        }
        // The carry is a whole amount, so the two legs may differ in units: 800 carried onto 40
        // units makes 20 each before commission.
        poolOf(t).add(t.qty, carry->second + t.commission, t.date);
        wallet(t) += t.qty;
        break;
      }
      case Kind::kCompra:
      case Kind::kReinversion: {
        if (t.qty <= 0) break;
        double unit = (t.qty * t.price + t.commission) / t.qty;
        auto matched = uk.buys.find(tp);
        // Matched units go straight to their sale's cost; pooling them as well would count that
        // cost twice.
        double rest = t.qty - (matched == uk.buys.end() ? 0 : matched->second);
        if (rest > kLotEpsilon) poolOf(t).add(rest, rest * unit, t.date);
        wallet(t) += t.qty;
        break;
      }
      case Kind::kVenta: {
        auto matched = uk.sales.find(tp);
        double matchedQty = matched == uk.sales.end() ? 0 : matched->second.first;
        double matchedCost = matched == uk.sales.end() ? 0 : matched->second.second;
        double rest = t.qty - matchedQty;
        double poolCost = 0;
        if (rest > kLotEpsilon) {
          Pool& pool = poolOf(t);
          if (rest > pool.qty + kLotEpsilon)
            warnings.add("Venta de " + qtyText(t.qty) + " uds el " + t.date + " con solo " + fixed4(pool.qty) +
                         " en el pool; histórico incompleto.");
          double take = std::min(rest, pool.qty);
          if (take > 0) poolCost = pool.take(take);
        }
        // Selling 10 at 7 with a commission of 2, 4 units matched for 20.4 and 6 pooled for 30,
        // gains 70 − 20.4 − 30 − 2 = 17.6.
        file(t, t.qty * t.price - matchedCost - poolCost - t.commission);
        wallet(t) -= t.qty;
        break;
      }
      case Kind::kSplit: {
        if (t.qty <= 0) break;
        double& own = wallet(t);
        // Here `qty` is the factor and applies to this wallet's units alone, read before they are
        // multiplied. With 10 of the pool's 15 units in this wallet, a factor of 2 brings the pool
        // to 25 at unchanged cost.
        poolOf(t).qty += own * (t.qty - 1);
        own *= t.qty;
        break;
      }
      case Kind::kDevolucionCapital: {
        Pool& pool = poolOf(t);
        pool.cost = std::max(0.0, pool.cost - t.total);
        break;
      }
      default:
        break;
    }
  }

  LotGroupResult out;
  for (const Key& k : order) {
    auto r = realized.find(k);
    double qty = walletQty[k];
    if (qty <= kLotEpsilon && r == realized.end()) continue;
    WalletLots w{k.first, k.second, {}, {}};
    if (qty > kLotEpsilon) {
      const Pool& pool = pools[{rules.ownerKey(k.first), k.second}];
      // Wallets of one holder show the same average cost and first date, each with its own
      // quantity. Term, wash-sale deferral and lock stay empty, as a pool does not keep them.
      w.lots.push_back(Lot{pool.first.empty() ? "—" : pool.first, qty, pool.qty > 0 ? pool.cost / pool.qty : 0,
                           std::nullopt, std::nullopt, std::nullopt});
    }
    if (r != realized.end()) {
      w.realizedByYear = std::move(r->second);
      roundRealized(w.realizedByYear);
    }
    out.byWallet.push_back(std::move(w));
  }
  out.warnings = warnings.take();
  return out;
}

}  // namespace corvena::engine::lotreplay
