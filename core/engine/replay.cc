// Holding replay at running average cost and the cash ledger of a wallet with cash.
#include <algorithm>

#include "core/engine/date_keys.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {

// The pointers lead into txs, which must stay alive and must not reallocate while they are in use.
TxRefs refsOf(const std::vector<Transaction>& txs) {
  TxRefs out;
  out.reserve(txs.size());
  for (const auto& t : txs) out.push_back(&t);
  return out;
}

TxRefs replayOrder(std::span<const Transaction* const> txs, std::string_view date) {
  TxRefs out;
  out.reserve(txs.size());
  for (const Transaction* t : txs) {
    // An empty date means no cut-off.
    if (date.empty() || textLessEq(t->date, date)) out.push_back(t);
  }
  // Records of one day keep their given order, which affects the result: from an empty holding,
  // selling 5 and then buying 5 leaves 5 units, while the reverse leaves 0.
  return stablyAscending(std::move(out),
                         [](const Transaction* a, const Transaction* b) { return textLess(a->date, b->date); });
}

TxRefs replayOrder(const std::vector<Transaction>& txs, std::string_view date) {
  TxRefs refs = refsOf(txs);
  return replayOrder(refs, date);
}

// Returns the slot that holds the ticker, or the free slot where it belongs. The mask needs a
// power-of-two size, and the loop ends only because get keeps at least half of the slots free; the
// table must not be empty.
size_t Holdings::slotOf(std::string_view ticker) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = textHash(ticker) & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    if (s == 0 || list_[s - 1].ticker == ticker) return i;
  }
}

const HoldingState* Holdings::find(const std::string& ticker) const {
  auto place = placeOf(ticker);
  return place ? &list_[*place].state : nullptr;
}

std::optional<size_t> Holdings::placeOf(const std::string& ticker) const {
  if (slots_.empty()) return std::nullopt;
  const uint32_t s = slots_[slotOf(ticker)];
  return s == 0 ? std::nullopt : std::optional<size_t>(s - 1);
}

HoldingState& Holdings::get(const std::string& ticker) {
  // Growth comes before the search, since refilling the table moves every slot. With 8 tickers
  // listed, 2 * 9 exceeds 16 and the table doubles to 32. Slots store place + 1, so that 0 can
  // mean free.
  if (slots_.size() < 2 * (list_.size() + 1)) {
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
    for (size_t place = 0; place < list_.size(); ++place)
      slots_[slotOf(list_[place].ticker)] = static_cast<uint32_t>(place + 1);
  }
  const size_t slot = slotOf(ticker);
  if (slots_[slot] == 0) {
    list_.push_back(Holding{ticker, {}});
    slots_[slot] = static_cast<uint32_t>(list_.size());
  }
  return list_[slots_[slot] - 1].state;
}

HoldingReplay::HoldingReplay(double factor, SalesCollector collector)
    : factor_(factor), collector_(std::move(collector)) {}

void HoldingReplay::apply(const Transaction& tx) {
  Kind kind = kindOf(tx.type);
  // Leaving before get keeps cash movements from creating a holding.
  if (isCashKind(kind)) return;
  HoldingState& h = holdings_.get(tx.ticker);
  // The collector must run before the sale is applied, while h still shows the units held. The
  // cost covers no more than those: selling 12 with 10 held at 5 reports 50.
  if (kind == Kind::kVenta && collector_) collector_(tx, std::min(tx.qty, h.qty) * h.avgCost);
  applyToHolding(h, kind, tx.qty, tx.price, tx.total, tx.date, factor_);
}

Holdings holdingReplay(std::span<const Transaction* const> txs, std::string_view date, double factor,
                       const SalesCollector& collector) {
  HoldingReplay replay(factor, collector);
  for (const Transaction* t : replayOrder(txs, date)) replay.apply(*t);
  return replay.holdings();
}

Holdings holdingReplay(const std::vector<Transaction>& txs, std::string_view date, double factor,
                       const SalesCollector& collector) {
  TxRefs refs = refsOf(txs);
  return holdingReplay(refs, date, factor, collector);
}

bool operator==(const CashFlow& a, const CashFlow& b) { return a.date == b.date && a.amount == b.amount; }

double CashLedger::balanceAt(std::string_view date) const {
  // Finds the first point after the date and steps back one, so the date's own point counts;
  // before the first point the balance is 0. This relies on cashLedger adding points in ascending
  // order.
  auto it = std::upper_bound(points.begin(), points.end(), date,
                             [](std::string_view d, const Point& p) { return textLess(d, p.date); });
  return it == points.begin() ? 0 : std::prev(it)->balance;
}

CashLedger cashLedger(std::span<const Transaction* const> walletTxs, double factor) {
  CashLedger ledger;
  double balance = 0;
  for (const Transaction* t : replayOrder(walletTxs)) {
    Kind kind = kindOf(t->type);
    switch (kind) {
      case Kind::kIngreso:
      case Kind::kVenta:
      case Kind::kDividendo:
      case Kind::kInteres:
      case Kind::kDevolucionCapital:
        balance += t->total * factor;
        break;
      case Kind::kReintegro:
      case Kind::kCompra:
        balance -= t->total * factor;
        break;
      case Kind::kTraspasoEntrada:
        // An incoming transfer brings units rather than spending cash, so only its commission
        // leaves the balance.
        balance -= t->commission * factor;
        break;
      default:
        break;
    }
    // Flows are signed from the investor's side: a deposit is negative, a withdrawal positive.
    if (kind == Kind::kIngreso) ledger.flows.push_back({t->date, -t->total * factor});
    if (kind == Kind::kReintegro) ledger.flows.push_back({t->date, t->total * factor});
    // With a balance of 100, a purchase of 130 at factor 1 records a flow of -30 and leaves 0. A
    // deficit of up to 0.005 stays in the balance and creates no flow.
    if (balance < -0.005) {
      // A purchase the cash does not cover: the shortfall is money put in that day.
      ledger.flows.push_back({t->date, balance});
      balance = 0;
    }
    // Transactions of one day share a point that ends with the day's last balance, so balanceAt
    // reads the state at the close of the day. Flows are not merged this way.
    if (!ledger.points.empty() && textEq(ledger.points.back().date, t->date)) {
      ledger.points.back().balance = balance;
    } else {
      ledger.points.push_back({t->date, balance});
    }
  }
  return ledger;
}

}  // namespace corvena::engine
