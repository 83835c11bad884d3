/*
 * Turns transaction records into rows of numbers and replays holdings over them. The ReplayTable
 * constructor gives each distinct wallet, ticker and transfer text a small integer through
 * TextPlaces, so replays can index arrays instead of comparing texts. replayRows then selects and
 * orders rows, and walletReplay expects them in that order, feeding each non-cash row to
 * applyToHolding, which holds the average-cost rules. Rows and places point into the original
 * records, so these must outlive the table.
 */
#include "core/engine/replay_table.h"

#include <algorithm>

#include "core/engine/positions.h"

namespace corvena::engine {

size_t TextPlaces::slotOf(std::string_view text) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = textHash(text) & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    if (s == 0 || *texts_[s - 1] == text) return i;
  }
}

uint32_t TextPlaces::find(std::string_view text) const {
  // With no slots the mask in slotOf would wrap around and the probe would read outside the table.
  if (slots_.empty()) return kNoPlace;
  const uint32_t s = slots_[slotOf(text)];
  return s == 0 ? kNoPlace : s - 1;
}

uint32_t TextPlaces::add(const std::string& text) {
  if (slots_.size() < 2 * (texts_.size() + 1)) {
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
    // Only slots are rebuilt; places stay the same, so numbers already stored in rows remain
    // valid.
    for (uint32_t place = 0; place < texts_.size(); ++place) slots_[slotOf(*texts_[place])] = place + 1;
  }
  const size_t slot = slotOf(text);
  if (slots_[slot] == 0) {
    // Keeps the address of the caller's string, not a copy.
    texts_.push_back(&text);
    slots_[slot] = static_cast<uint32_t>(texts_.size());
  }
  return slots_[slot] - 1;
}

ReplayTable::ReplayTable(std::span<const Transaction* const> txs) {
  rows_.reserve(txs.size());
  // Records come in runs of one wallet and often of one ticker: the last places are tried first.
  const Transaction* last = nullptr;
  for (const Transaction* t : txs) {
    ReplayRow r;
    r.day = orderedDateKey(t->date);
    // One date without a key switches the whole table to text comparison, since keyed and unkeyed
    // rows could not be ordered together.
    keyed_ = keyed_ && r.day != kNoDateKey;
    r.kind = kindOf(t->type);
    // rows_.back() is the row of last, because both are updated together at the end of each turn.
    r.wallet = last && last->walletId == t->walletId ? rows_.back().wallet : wallets_.add(t->walletId);
    r.ticker = last && last->ticker == t->ticker ? rows_.back().ticker : tickers_.add(t->ticker);
    if (t->transferId) r.transfer = transfers_.add(*t->transferId);
    r.qty = t->qty;
    r.price = t->price;
    r.commission = t->commission;
    r.total = t->total;
    r.tx = t;
    rows_.push_back(r);
    last = t;
  }
}

// The temporary pointer list may go once the constructor ends: rows keep the addresses of the
// records, not of the list.
ReplayTable::ReplayTable(const std::vector<Transaction>& txs) : ReplayTable(refsOf(txs)) {}

uint32_t ReplayTable::walletPlace(std::string_view walletId) const { return wallets_.find(walletId); }
uint32_t ReplayTable::tickerPlace(std::string_view ticker) const { return tickers_.find(ticker); }

std::vector<std::vector<uint32_t>> ReplayTable::rowsByWallet() const {
  std::vector<size_t> counts(wallets_.size(), 0);
  for (const ReplayRow& r : rows_) ++counts[r.wallet];
  std::vector<std::vector<uint32_t>> out(wallets_.size());
  for (size_t w = 0; w < out.size(); ++w) out[w].reserve(counts[w]);
  for (uint32_t i = 0; i < rows_.size(); ++i) out[rows_[i].wallet].push_back(i);
  return out;
}

std::vector<uint32_t> ReplayTable::replayRows(std::span<const uint32_t> rows, std::string_view date) const {
  std::vector<uint32_t> out;
  out.reserve(rows.size());
  const int32_t cut = date.empty() ? kNoDateKey : orderedDateKey(date);
  if (date.empty()) {
    out.assign(rows.begin(), rows.end());
  } else if (keyed_ && cut != kNoDateKey) {
    for (uint32_t i : rows) {
      if (rows_[i].day <= cut) out.push_back(i);
    }
  } else {
    for (uint32_t i : rows) {
      if (textLessEq(rows_[i].tx->date, date)) out.push_back(i);
    }
  }
  return stablyAscending(std::move(out), [&](uint32_t a, uint32_t b) { return dateLess(rows_[a], rows_[b]); });
}

WalletReplay walletReplay(const ReplayTable& table, std::span<const uint32_t> rows, double factor) {
  WalletReplay out;
  std::vector<uint32_t> placeOf(table.tickerCount(), kNoPlace);
  out.starts.assign(table.tickerCount() + 1, 0);
  for (uint32_t i : rows) {
    const ReplayRow& r = table.row(i);
    // Counted before the cash check, so byTicker covers cash rows too, although they create no
    // holding. Counts go one position up, ready to be summed into start offsets.
    ++out.starts[r.ticker + 1];
    if (isCashKind(r.kind)) continue;
    uint32_t& place = placeOf[r.ticker];
    if (place == kNoPlace) {
      place = static_cast<uint32_t>(out.held.size());
      out.heldTickers.push_back(r.ticker);
      out.held.emplace_back();
    }
    HoldingState& h = out.held[place];
    // Read before applyToHolding reduces the quantity.
    if (r.kind == Kind::kVenta) out.sales.push_back({i, std::min(r.qty, h.qty) * h.avgCost});
    applyToHolding(h, r.kind, r.qty, r.price, r.total, r.tx->date, factor);
  }
  // Three rows with tickers 0, 1, 0 give counts {0, 2, 1} and, once summed, starts {0, 2, 3}:
  // ticker 0 owns positions 0 and 1, ticker 1 owns position 2.
  for (size_t t = 1; t < out.starts.size(); ++t) out.starts[t] += out.starts[t - 1];
  out.byTicker.resize(rows.size());
  // Write positions are a separate copy, so starts still marks the beginnings after the fill.
  std::vector<uint32_t> next(out.starts.begin(), out.starts.end() - 1);
  for (uint32_t i : rows) out.byTicker[next[table.row(i).ticker]++] = i;
  return out;
}

void applyToHolding(HoldingState& h, Kind kind, double qty, double price, double total, const std::string& date,
                    double factor) {
  auto addUnits = [&](double units, double costAdded) {
    double q = h.qty + units;
    // 10 units at 5 plus 10 units costing 70 average (50 + 70) / 20 = 6. With no units left the
    // average is 0, which avoids a division by zero.
    h.avgCost = q > 0 ? (h.qty * h.avgCost + costAdded) / q : 0;
    h.qty = q;
  };
  switch (kind) {
    case Kind::kCompra:
    case Kind::kReinversion:
      // Only the first purchase or reinvestment sets these fields; an incoming transfer leaves
      // them alone.
      if (!h.firstBuyPrice) {
        h.firstBuyPrice = price * factor;
        h.firstBuyDate = date;
      }
      addUnits(qty, total * factor);
      break;
    case Kind::kVenta:
    case Kind::kTraspasoSalida:
      // Units leave at the average cost, so avgCost does not change, and the quantity stops at 0.
      h.qty = std::max(0.0, h.qty - qty);
      break;
    case Kind::kTraspasoEntrada:
      addUnits(qty, total * factor);
      break;
    case Kind::kSplit:
      // Here qty is the split ratio: 10 units at 50 with a ratio of 2 become 20 at 25, the same
      // total cost. A ratio of 0 or less is ignored.
      if (qty > 0) {
        h.qty *= qty;
        h.avgCost /= qty;
        if (h.firstBuyPrice) *h.firstBuyPrice /= qty;
      }
      break;
    case Kind::kDevolucionCapital:
      // Returned capital lowers the cost per unit, down to 0 at most: 20 returned on 10 units at 5
      // leaves 5 - 2 = 3.
      if (h.qty > 0) h.avgCost = std::max(0.0, h.avgCost - total * factor / h.qty);
      break;
    default:
      break;
  }
}

}  // namespace corvena::engine
