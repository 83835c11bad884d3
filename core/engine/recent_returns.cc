/*
 * Values each ticker at the start of several periods and at a reference date, and turns the
 * difference, corrected for money moved in between, into gain, base and flow.
 * recentReturnsByTicker walks the rows once, applying each to a running list of holdings and
 * copying that list at every checkpoint. valueAt prices a position in one copy, and periodReturn
 * combines two such values with the ticker's own transactions after the start. Rows must come in
 * ascending date order, since both the walk and the search for a period's first transaction depend
 * on it.
 */
#include "core/engine/recent_returns.h"

#include <algorithm>
#include <unordered_map>

#include "core/common/records_json.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {
namespace {

// The holdings at one checkpoint: the states of the replay's list at that point (the list only
// grows, in the order the replay first met each ticker, so a ticker's place is its place in the
// final list).
using Snapshot = std::vector<HoldingState>;

double valueAt(const Snapshot& snap, std::optional<size_t> place, const std::string& ticker, const std::string& date,
               double factor, PriceBook& prices) {
  // A place past the end means the ticker had not been met yet at that checkpoint, since earlier
  // snapshots are shorter.
  if (!place || *place >= snap.size()) return 0;
  const HoldingState& h = snap[*place];
  if (h.qty <= kClosedQty) return 0;
  auto close = prices.closeAt(ticker, date);
  // Without a close the position counts at cost; avgCost is not multiplied by factor because the
  // replay already applied it.
  return h.qty * (close ? *close * factor : h.avgCost);
}

// `tickerTxs` ascend by date, so the transactions after `start` are one tail of them.
PeriodReturn periodReturn(const std::vector<const Transaction*>& tickerTxs, const std::string& start, double startValue,
                          double nowValue, double factor) {
  // Transactions dated on the start day are left out, because the snapshot at that start already
  // includes them.
  auto first = std::partition_point(tickerTxs.begin(), tickerTxs.end(),
                                    [&](const Transaction* tx) { return textLessEq(tx->date, start); });
  std::unordered_map<std::string, int> legs;
  for (auto it = first; it != tickerTxs.end(); ++it) {
    if ((*it)->transferId) ++legs[*(*it)->transferId];
  }
  double net = 0, putIn = 0, income = 0;
  for (auto it = first; it != tickerTxs.end(); ++it) {
    const Transaction* tx = *it;
    const Kind kind = kindOf(tx->type);
    if (isIncomeKind(kind)) income += tx->total * factor;
    if (kind == Kind::kSplit || kind == Kind::kReinversion) continue;
    // With both legs inside the period nothing was put in or taken out, and counting the incoming
    // leg would inflate the base. If the other leg is dated on or before the start, the count is 1
    // and the remaining leg counts as a flow.
    if (isTransferKind(kind) && tx->transferId && legs[*tx->transferId] >= 2) continue;
    double amount =
        (kind == Kind::kCompra || kind == Kind::kTraspasoEntrada) ? -tx->total * factor : tx->total * factor;
    net += amount;
    if (amount < 0) putIn += -amount;
  }
  // From 1000 to 1250 with a purchase of 200 and a dividend of 10: net is -190, so gain is 1250 -
  // 1000 - 190 = 60, base is 1000 + 200 = 1200 and flow is 10 + 190 = 200. Income cancels out of
  // flow, and a sale lowers flow but not base.
  return PeriodReturn{nowValue - startValue + net, startValue + putIn, income - net};
}

void addInto(PeriodReturn& a, const PeriodReturn& b) {
  a.gain += b.gain;
  a.base += b.base;
  a.flow += b.flow;
}

Json toJson(const PeriodReturn& p) {
  return JsonObject(3).add("gain", num(p.gain)).add("base", num(p.base)).add("flow", num(p.flow)).take();
}

}  // namespace

RecentReturns& RecentReturns::operator+=(const RecentReturns& o) {
  addInto(d, o.d);
  addInto(w, o.w);
  addInto(m, o.m);
  addInto(ytd, o.ytd);
  return *this;
}

std::map<std::string, RecentReturns> recentReturnsByTicker(const SortedTxs& txs, double factor,
                                                           const std::string& refDate, PriceBook& prices) {
  const ReplayTable table(txs);
  std::vector<uint32_t> rows(txs.size());
  // The rows are taken in the order of txs, so txs must already be in replay order.
  for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
  return recentReturnsByTicker(table, rows, factor, refDate, prices);
}

std::map<std::string, RecentReturns> recentReturnsByTicker(const ReplayTable& table, std::span<const uint32_t> rows,
                                                           double factor, const std::string& refDate,
                                                           PriceBook& prices) {
  const PeriodStarts starts = periodStarts(refDate);
  std::vector<std::string> checkpoints = {starts.d, starts.w, starts.m, starts.ytd, refDate};
  std::sort(checkpoints.begin(), checkpoints.end());
  // Periods that start on the same day share one snapshot.
  checkpoints.erase(std::unique(checkpoints.begin(), checkpoints.end()), checkpoints.end());

  // The holding replay by ticker place (cash kinds make no holding): the holdings in the order
  // first met, and each ticker's transactions.
  std::vector<uint32_t> placeOf(table.tickerCount(), kNoPlace);
  std::vector<uint32_t> heldTickers;
  Snapshot held;
  std::vector<std::vector<const Transaction*>> byPlace;
  std::vector<Snapshot> snapshots;  // aligned with the checkpoints
  snapshots.reserve(checkpoints.size());
  // Integer keys are compared only when every row and refDate have one; a checkpoint without a key
  // falls back to comparing text.
  const int32_t refKey = table.keyed() ? orderedDateKey(refDate) : kNoDateKey;
  size_t next = 0;
  for (const std::string& at : checkpoints) {
    const int32_t atKey = refKey != kNoDateKey ? orderedDateKey(at) : kNoDateKey;
    // next carries over between checkpoints, so each row is visited once and every snapshot builds
    // on the one before.
    for (; next < rows.size(); ++next) {
      const ReplayRow& r = table.row(rows[next]);
      if (atKey != kNoDateKey ? r.day > atKey : !textLessEq(r.tx->date, at)) break;
      // The date test matters only when a checkpoint lies after refDate; otherwise the break above
      // has already stopped the walk.
      if (isCashKind(r.kind) || (refKey != kNoDateKey ? refKey < r.day : textLess(refDate, r.tx->date))) continue;
      uint32_t& place = placeOf[r.ticker];
      if (place == kNoPlace) {
        place = static_cast<uint32_t>(held.size());
        heldTickers.push_back(r.ticker);
        held.emplace_back();
        byPlace.emplace_back();
      }
      applyToHolding(held[place], r.kind, r.qty, r.price, r.total, r.tx->date, factor);
      byPlace[place].push_back(r.tx);
    }
    // A full copy, because later rows keep changing held.
    snapshots.push_back(held);
  }
  auto snapshotAt = [&](const std::string& at) -> const Snapshot& {
    // The date must be one of the checkpoints: lower_bound would otherwise pick the next later
    // snapshot, or run past the end.
    return snapshots[static_cast<size_t>(std::lower_bound(checkpoints.begin(), checkpoints.end(), at) -
                                         checkpoints.begin())];
  };

  // By ticker, as the answer lists them.
  std::vector<uint32_t> byTicker(heldTickers.size());
  for (uint32_t place = 0; place < byTicker.size(); ++place) byTicker[place] = place;
  std::sort(byTicker.begin(), byTicker.end(),
            [&](uint32_t a, uint32_t b) { return table.tickerAt(heldTickers[a]) < table.tickerAt(heldTickers[b]); });
  std::map<std::string, RecentReturns> out;
  const Snapshot& now = snapshotAt(refDate);
  for (uint32_t place : byTicker) {
    const std::string& ticker = table.tickerAt(heldTickers[place]);
    const std::vector<const Transaction*>& tickerTxs = byPlace[place];
    double nowValue = valueAt(now, place, ticker, refDate, factor, prices);
    auto period = [&](const std::string& s) {
      return periodReturn(tickerTxs, s, valueAt(snapshotAt(s), place, ticker, s, factor, prices), nowValue, factor);
    };
    RecentReturns r;
    r.d = period(starts.d);
    r.w = period(starts.w);
    r.m = period(starts.m);
    r.ytd = period(starts.ytd);
    // Tickers come in ascending order, so the end is the right hint for each insertion.
    out.emplace_hint(out.end(), ticker, r);
  }
  return out;
}

RecentReturns sumRecent(const std::map<std::string, RecentReturns>& byTicker) {
  RecentReturns total;
  for (const auto& [ticker, r] : byTicker) total += r;
  return total;
}

Json toJson(const RecentReturns& r) {
  return JsonObject(4)
      .add("d", toJson(r.d))
      .add("w", toJson(r.w))
      .add("m", toJson(r.m))
      .add("ytd", toJson(r.ytd))
      .take();
}

}  // namespace corvena::engine
