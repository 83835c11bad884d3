#include "core/engine/recent_returns.h"

#include <algorithm>
#include <unordered_map>

#include "core/common/records_json.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"
#include "core/engine/positions.h"

namespace corvena::engine {
namespace {

using Snapshot = Holdings;

double valueAt(const Snapshot& snap, const std::string& ticker, const std::string& date, double factor,
               PriceBook& prices) {
  const HoldingState* h = snap.find(ticker);
  if (!h || h->qty <= kClosedQty) return 0;
  auto close = prices.closeAt(ticker, date);
  return h->qty * (close ? *close * factor : h->avgCost);
}

PeriodReturn periodReturn(const std::vector<const Transaction*>& tickerTxs, const std::string& start, double startValue,
                          double nowValue, double factor) {
  std::unordered_map<std::string, int> legs;
  for (const Transaction* tx : tickerTxs) {
    if (tx->date > start && tx->transferId) ++legs[*tx->transferId];
  }
  double net = 0, putIn = 0, income = 0;
  for (const Transaction* tx : tickerTxs) {
    if (tx->date <= start) continue;
    const std::string& t = tx->type;
    if (isIncomeKind(t)) income += tx->total * factor;
    if (t == "Split" || t == "Reinversión") continue;
    if (isTransferKind(t) && tx->transferId && legs[*tx->transferId] >= 2) continue;
    double amount = (t == "Compra" || t == "Traspaso entrada") ? -tx->total * factor : tx->total * factor;
    net += amount;
    if (amount < 0) putIn += -amount;
  }
  return PeriodReturn{nowValue - startValue + net, startValue + putIn, income - net};
}

void addInto(PeriodReturn& a, const PeriodReturn& b) {
  a.gain += b.gain;
  a.base += b.base;
  a.flow += b.flow;
}

Json toJson(const PeriodReturn& p) { return Json{{"gain", num(p.gain)}, {"base", num(p.base)}, {"flow", num(p.flow)}}; }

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
  const PeriodStarts starts = periodStarts(refDate);
  std::vector<std::string> checkpoints = {starts.d, starts.w, starts.m, starts.ytd, refDate};
  std::sort(checkpoints.begin(), checkpoints.end());
  checkpoints.erase(std::unique(checkpoints.begin(), checkpoints.end()), checkpoints.end());

  std::map<std::string, std::vector<const Transaction*>> byTicker;
  std::map<std::string, Snapshot> snapshots;
  HoldingReplay replay(factor);
  size_t next = 0;
  for (const std::string& at : checkpoints) {
    for (; next < txs.size() && txs[next]->date <= at; ++next) {
      const Transaction& tx = *txs[next];
      if (isCashKind(tx.type) || tx.date > refDate) continue;
      replay.apply(tx);
      byTicker[tx.ticker].push_back(&tx);
    }
    snapshots[at] = replay.holdings();
  }

  std::map<std::string, RecentReturns> out;
  const Snapshot& now = snapshots[refDate];
  for (const auto& [ticker, tickerTxs] : byTicker) {
    double nowValue = valueAt(now, ticker, refDate, factor, prices);
    auto period = [&](const std::string& s) {
      return periodReturn(tickerTxs, s, valueAt(snapshots[s], ticker, s, factor, prices), nowValue, factor);
    };
    RecentReturns r;
    r.d = period(starts.d);
    r.w = period(starts.w);
    r.m = period(starts.m);
    r.ytd = period(starts.ytd);
    out.emplace(ticker, r);
  }
  return out;
}

RecentReturns sumRecent(const std::map<std::string, RecentReturns>& byTicker) {
  RecentReturns total;
  for (const auto& [ticker, r] : byTicker) total += r;
  return total;
}

Json toJson(const RecentReturns& r) {
  return Json{{"d", toJson(r.d)}, {"w", toJson(r.w)}, {"m", toJson(r.m)}, {"ytd", toJson(r.ytd)}};
}

}  // namespace corvena::engine
