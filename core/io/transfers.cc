/*
 * Matches the two halves of a move between wallets and finds outgoing transfers that a wallet's
 * holdings can't cover. pairTransfers edits its transactions in place, while checkTransfers only
 * reads them and returns flags and issues. Both replay transactions through RunningHoldings, which
 * points into the caller's vectors, so neither vector may grow or shrink meanwhile. Both visit the
 * new transfers through byDate, because the cursors in RunningHoldings can't move back.
 */
#include "core/io/transfers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "core/common/ids.h"
#include "core/common/money.h"
#include "core/engine/kinds.h"
#include "core/io/formats.h"

namespace corvena::io {
namespace {

constexpr double kQtyTolerance = 1e-9;
constexpr const char* kOutNote = "Traspaso → ";
constexpr const char* kInNote = "Traspaso ← ";

using engine::Kind;

// Units and average cost of one wallet and ticker, replayed in date order.
struct Holding {
  double qty = 0;
  double avg = 0;
  // Purchases cost qty × price with the commission left out, while an incoming transfer brings its
  // total as cost. Sales and outgoing transfers lower the units, never below zero, and leave the
  // average alone.
  void apply(const Transaction& t) {
    switch (engine::kindOf(t.type)) {
      case Kind::kCompra:
      case Kind::kReinversion:
        add(t.qty, t.qty * t.price);
        break;
      case Kind::kTraspasoEntrada:
        add(t.qty, t.total);
        break;
      case Kind::kVenta:
      case Kind::kTraspasoSalida:
        qty = std::max(0.0, qty - t.qty);
        break;
      case Kind::kSplit:
        // The quantity of a split is its ratio: 10 units at 20 with ratio 2 become 20 units at 10,
        // at the same cost. A ratio of zero or less is ignored, which also avoids dividing by
        // zero.
        if (t.qty > 0) {
          qty *= t.qty;
          avg /= t.qty;
        }
        break;
      default:
        break;
    }
  }
  void add(double units, double cost) {
    // The old cost must be taken before qty changes: 10 units at 20 plus 5 costing 130 give 330 /
    // 15 = 22.
    double total = qty * avg + cost;
    qty += units;
    avg = qty > 0 ? total / qty : 0;
  }
};

// The running holdings of every wallet and ticker over a fixed set of transactions. Queries
// for one wallet and ticker must come in non-decreasing date order: each group keeps a cursor
// over the transactions dated before the last query.
class RunningHoldings {
 public:
  explicit RunningHoldings(const std::vector<const Transaction*>& all) {
    for (const Transaction* t : all) groups_[{t->walletId, t->ticker}].rows.push_back(t);
    for (auto& [key, g] : groups_) {
      std::stable_sort(g.rows.begin(), g.rows.end(),
                       [](const Transaction* a, const Transaction* b) { return a->date < b->date; });
    }
  }

  // The holding from every transaction of t's wallet and ticker dated on or before t's date,
  // other than t itself and those `skip` leaves out.
  Holding before(const Transaction& t, const std::function<bool(const Transaction*)>& skip) {
    Group& g = groups_[{t.walletId, t.ticker}];
    while (g.next < g.rows.size() && g.rows[g.next]->date < t.date) {
      // The answer of `skip` is final here, since a committed row is not asked about again.
      // Callers must have settled it before they query a later date.
      if (!skip(g.rows[g.next])) g.committed.apply(*g.rows[g.next]);
      ++g.next;
    }
    // Same-day rows go into a copy, because the next query of that day leaves out a different
    // transaction and has to replay them again.
    Holding h = g.committed;
    for (size_t i = g.next; i < g.rows.size() && g.rows[i]->date == t.date; ++i) {
      if (g.rows[i] != &t && !skip(g.rows[i])) h.apply(*g.rows[i]);
    }
    return h;
  }

 private:
  struct Group {
    std::vector<const Transaction*> rows;
    size_t next = 0;
    Holding committed;
  };
  std::map<std::pair<std::string, std::string>, Group> groups_;
};

// Returns positions in `txs`, so callers can edit or flag the element itself. Equal dates keep
// their order.
std::vector<size_t> byDate(const std::vector<Transaction>& txs, const std::function<bool(const Transaction&)>& keep) {
  std::vector<size_t> order;
  for (size_t i = 0; i < txs.size(); ++i) {
    if (keep(txs[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return txs[a].date < txs[b].date; });
  return order;
}

std::vector<const Transaction*> pointers(const std::vector<Transaction>& a, const std::vector<Transaction>& b) {
  std::vector<const Transaction*> out;
  out.reserve(a.size() + b.size());
  for (const Transaction& t : a) out.push_back(&t);
  for (const Transaction& t : b) out.push_back(&t);
  return out;
}

bool isKind(const Transaction& t, Kind k) { return engine::kindOf(t.type) == k; }

}  // namespace

void pairTransfers(std::vector<Transaction>& stored, std::vector<Transaction>& fresh, const std::string& walletId,
                   std::set<size_t>& rewritten) {
  // Unpaired stored transfers of other wallets by ticker, date and direction.
  std::map<std::tuple<std::string, std::string, Kind>, std::vector<size_t>> pool;
  for (size_t i = 0; i < stored.size(); ++i) {
    const Transaction& t = stored[i];
    if (t.walletId != walletId && engine::isTransferKind(t.type) && !t.transferId) {
      pool[{t.ticker, t.date, engine::kindOf(t.type)}].push_back(i);
    }
  }
  RunningHoldings holdings(pointers(stored, fresh));
  auto everything = [](const Transaction*) { return false; };
  // The units sent at the average cost of what the wallet holds: 5 units at an average of 22 give
  // 110.00.
  auto valued = [&](const Transaction& out) { return roundCents(out.qty * holdings.before(out, everything).avg); };

  for (size_t i : byDate(fresh, [](const Transaction& t) { return engine::isTransferKind(t.type); })) {
    // Edits in this loop touch only rows of this date, which no cursor has passed yet, so
    // valuations of later dates read the new types and totals.
    Transaction& t = fresh[i];
    const bool outgoing = isKind(t, Kind::kTraspasoSalida);
    const Kind other = outgoing ? Kind::kTraspasoEntrada : Kind::kTraspasoSalida;
    std::optional<size_t> partner;
    if (auto it = pool.find({t.ticker, t.date, other}); it != pool.end()) {
      auto& candidates = it->second;
      auto found = std::find_if(candidates.begin(), candidates.end(),
                                [&](size_t c) { return std::fabs(stored[c].qty - t.qty) < kQtyTolerance; });
      if (found != candidates.end()) {
        partner = *found;
        // A stored transfer serves one partner only; two equal new transfers need two stored ones.
        candidates.erase(found);
      }
    }
    if (!partner) {
      if (outgoing) {
        t.total = valued(t);
        t.notes = kOutNote + t.ticker;
      } else if (t.price > 0) {
        // Becomes a purchase before the total is worked out, because totalRule depends on the
        // type.
        t.type = std::string(engine::kCompra);
        t.total = totalRule(t.type, t.qty, t.price, t.commission);
      } else {
        t.total = t.commission;
        t.notes = kInNote + t.ticker;
      }
      continue;
    }
    Transaction& p = stored[*partner];
    rewritten.insert(*partner);
    Transaction& out = outgoing ? t : p;
    Transaction& in = outgoing ? p : t;
    const std::string id = newId();
    out.transferId = id;
    in.transferId = id;
    // A stored outgoing side keeps a total it already has. This must come before the incoming
    // total, which builds on it: 220 sent with an incoming commission of 2 arrives as 222.
    if (&out == &t || out.total == 0) out.total = valued(out);
    out.notes = kOutNote + in.ticker;
    in.notes = kInNote + out.ticker;
    in.total = roundCents(out.total + in.commission);
    // Either side may lack a price, so the one that has it fills in the other; the outgoing price
    // wins when both do.
    const double price = out.price != 0 ? out.price : in.price;
    out.price = price;
    in.price = price;
  }
}

TransferCheck checkTransfers(const std::vector<Transaction>& stored, const std::vector<Transaction>& fresh,
                             const std::map<std::string, std::string>& names) {
  TransferCheck result;
  result.rejected.assign(fresh.size(), false);
  std::map<const Transaction*, size_t> freshIndex;
  for (size_t i = 0; i < fresh.size(); ++i) freshIndex[&fresh[i]] = i;
  // Tells new transactions by address. Stored ones are not in the map and so never count as
  // rejected.
  auto rejected = [&](const Transaction* t) {
    auto it = freshIndex.find(t);
    return it != freshIndex.end() && result.rejected[it->second];
  };
  // Wallets that bought or received each ticker.
  std::map<std::string, std::set<std::string>> acquirers;
  for (const Transaction* t : pointers(stored, fresh)) {
    Kind k = engine::kindOf(t->type);
    if (k == Kind::kCompra || k == Kind::kReinversion || k == Kind::kTraspasoEntrada)
      acquirers[t->ticker].insert(t->walletId);
  }
  auto nameOf = [&](const std::string& id) {
    auto it = names.find(id);
    return it == names.end() ? id : it->second;
  };
  auto importFirst = [&](const std::string& ticker, const std::string& except) {
    std::vector<std::string> out;
    for (const std::string& w : acquirers[ticker]) {
      if (w != except) out.push_back(nameOf(w));
    }
    // The set is in order of wallet id, while the user reads names.
    std::sort(out.begin(), out.end());
    return out;
  };

  const std::vector<size_t> order = byDate(fresh, [](const Transaction& t) { return engine::isTransferKind(t.type); });
  RunningHoldings holdings(pointers(stored, fresh));
  // Date order lets a rejected transfer drop out of the holdings of later ones. On one day each
  // transfer also sees the others: with 10 units held and two transfers of 6, the first finds 4
  // and is rejected, then the second finds 10 and stays.
  for (size_t i : order) {
    const Transaction& t = fresh[i];
    if (!isKind(t, Kind::kTraspasoSalida)) continue;
    if (holdings.before(t, rejected).qty + kQtyTolerance < t.qty) result.rejected[i] = true;
  }
  // Outgoing transfers that stay, by ticker and date.
  std::set<std::pair<std::string, std::string>> outgoing;
  // Collected only after the loop above, when the rejections are final. The wallet is not part of
  // the key, so an outgoing transfer of any wallet can serve as origin.
  for (const Transaction* t : pointers(stored, fresh)) {
    if (isKind(*t, Kind::kTraspasoSalida) && !rejected(t)) outgoing.insert({t->ticker, t->date});
  }
  const std::string inPrefix = kInNote;
  for (size_t i : order) {
    const Transaction& t = fresh[i];
    ImportIssue issue;
    issue.wallet = nameOf(t.walletId);
    issue.date = t.date;
    issue.ticker = t.ticker;
    issue.type = t.type;
    issue.qty = t.qty;
    if (result.rejected[i]) {
      issue.reason = kNoHoldings;
      issue.importFirst = importFirst(t.ticker, t.walletId);
      result.issues.push_back(std::move(issue));
    } else if (isKind(t, Kind::kTraspasoEntrada) && t.notes && t.notes->rfind(inPrefix, 0) == 0) {
      // The rest of the note is the ticker of the outgoing side, as pairTransfers writes it. The
      // prefix length is in bytes, which suits substr even though the arrow takes several.
      std::string from = t.notes->substr(inPrefix.size());
      if (outgoing.count({from, t.date})) continue;
      issue.reason = kNoOrigin;
      issue.from = from;
      issue.imported = true;
      issue.importFirst = importFirst(from, t.walletId);
      result.issues.push_back(std::move(issue));
    }
  }
  return result;
}

}  // namespace corvena::io
