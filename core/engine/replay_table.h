// The transactions of one computation read once into a compact table: per record its kind, its
// date as an integer key, the places of its wallet, ticker and transferId among the table's
// distinct ones, and its four amounts. The replays that walk tens of thousands of records per
// request read these rows (a cache line each) instead of the records themselves, and look
// positions up by place instead of by text. Built from records that must outlive it; each row
// points back at its record for what the table does not hold (the texts of the answers).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/records.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"
#include "core/engine/positions.h"

namespace corvena::engine {

inline constexpr uint32_t kNoPlace = UINT32_MAX;

// Distinct texts by place (the order first added), found through a small open-addressing table
// of places + 1 (0 a free slot) kept at least twice as large as the texts. The texts are
// referenced, not copied: they must outlive the places.
class TextPlaces {
 public:
  uint32_t find(std::string_view text) const;  // kNoPlace when absent
  uint32_t add(const std::string& text);       // its place, new or found
  size_t size() const { return texts_.size(); }
  const std::string& at(uint32_t place) const { return *texts_[place]; }

 private:
  size_t slotOf(std::string_view text) const;
  std::vector<const std::string*> texts_;
  std::vector<uint32_t> slots_;
};

struct ReplayRow {
  int32_t day = kNoDateKey;  // orderedDateKey of the date
  Kind kind = Kind::kUnknown;
  uint32_t wallet = 0;           // place of the walletId
  uint32_t ticker = 0;           // place of the ticker
  uint32_t transfer = kNoPlace;  // place of the transferId, kNoPlace without one
  double qty = 0;
  double price = 0;
  double commission = 0;
  double total = 0;
  const Transaction* tx = nullptr;
};

class ReplayTable {
 public:
  // One row per record, in the given order.
  explicit ReplayTable(std::span<const Transaction* const> txs);
  explicit ReplayTable(const std::vector<Transaction>& txs);

  const std::vector<ReplayRow>& rows() const { return rows_; }
  const ReplayRow& row(uint32_t i) const { return rows_[i]; }
  // Every record's date has a key, so dates may be ordered and cut off by key.
  bool keyed() const { return keyed_; }
  size_t walletCount() const { return wallets_.size(); }
  size_t tickerCount() const { return tickers_.size(); }
  size_t transferCount() const { return transfers_.size(); }
  const std::string& tickerAt(uint32_t place) const { return tickers_.at(place); }
  // The place of a walletId or ticker, kNoPlace when no record has it.
  uint32_t walletPlace(std::string_view walletId) const;
  uint32_t tickerPlace(std::string_view ticker) const;

  // Each wallet's rows by its place, in table order.
  std::vector<std::vector<uint32_t>> rowsByWallet() const;
  // Those of `rows` dated on or before `date` (all when empty), stably ordered by date: the
  // order replayOrder gives their records.
  std::vector<uint32_t> replayRows(std::span<const uint32_t> rows, std::string_view date) const;
  // a's date before b's, as the texts compare.
  bool dateLess(const ReplayRow& a, const ReplayRow& b) const {
    return keyed_ ? a.day < b.day : textLess(a.tx->date, b.tx->date);
  }

 private:
  std::vector<ReplayRow> rows_;
  TextPlaces wallets_, tickers_, transfers_;
  bool keyed_ = true;
};

// FNV-1a, quicker than the library's hash for the few bytes of a ticker or an id.
inline size_t textHash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

// One wallet's holding replay over table rows at one factor, kept by the view for every list
// of the request that needs it.
struct WalletReplay {
  std::vector<uint32_t> heldTickers;  // ticker places, in the order the replay first met them
  std::vector<HoldingState> held;     // aligned with heldTickers: the holdings at the end
  struct Sale {
    uint32_t row;
    double cost;  // min(qty sold, qty held) × average cost
  };
  std::vector<Sale> sales;  // every "Venta", in replay order
  // The wallet's rows of each ticker place in replay order: byTicker[starts[t], starts[t + 1]).
  std::vector<uint32_t> starts, byTicker;
  std::span<const uint32_t> rowsOf(uint32_t ticker) const {
    return {byTicker.data() + starts[ticker], starts[ticker + 1] - starts[ticker]};
  }
};
// The replay of `rows` (one wallet's, in replay order).
WalletReplay walletReplay(const ReplayTable& table, std::span<const uint32_t> rows, double factor);

// `items` stably ordered by `less` (a date order): as they are when already ascending; taken
// by runs of one date from the last when newest first, as the database reads them (each run
// keeps its own order); else by a stable sort.
template <class T, class Less>
std::vector<T> stablyAscending(std::vector<T> items, Less less) {
  if (std::is_sorted(items.begin(), items.end(), less)) return items;
  auto newerFirst = [&](const T& a, const T& b) { return less(b, a); };
  if (std::is_sorted(items.begin(), items.end(), newerFirst)) {
    std::vector<T> ascending;
    ascending.reserve(items.size());
    size_t end = items.size();
    while (end > 0) {
      size_t begin = end - 1;
      while (begin > 0 && !less(items[end - 1], items[begin - 1])) --begin;
      ascending.insert(ascending.end(), items.begin() + static_cast<std::ptrdiff_t>(begin),
                       items.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
    }
    return ascending;
  }
  std::stable_sort(items.begin(), items.end(), less);
  return items;
}

// What one transaction does to its holding at running average cost ("Venta" collectors read the
// state before it). Shared by HoldingReplay and the replays over table rows.
void applyToHolding(HoldingState& h, Kind kind, double qty, double price, double total, const std::string& date,
                    double factor);

}  // namespace corvena::engine
