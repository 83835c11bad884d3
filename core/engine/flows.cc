// Flow lists, the flow summary, the transfer-aware flows and the money-weighted return.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/engine/date_keys.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {

namespace {

// How many transfer legs of the set share each transferId: their ids, sorted.
class LegCounts {
 public:
  explicit LegCounts(std::span<const Transaction* const> txs) {
    for (const Transaction* t : txs) {
      if (t->transferId && isTransferKind(t->type)) ids_.push_back(*t->transferId);
    }
    std::sort(ids_.begin(), ids_.end());
  }
  // Both legs of the leg's transfer lie in the set.
  bool paired(const Transaction& leg) const {
    if (!leg.transferId) return false;
    auto [from, to] = std::equal_range(ids_.begin(), ids_.end(), std::string_view(*leg.transferId));
    return to - from >= 2;
  }

 private:
  std::vector<std::string_view> ids_;
};

// Flows of transactions already filtered and in replay order.
std::vector<CashFlow> orderedFlows(const TxRefs& ordered, double factor, bool cashMode, const CashLedger* ledger) {
  if (cashMode) return cashModeFlows(ordered, factor, {}, ledger);
  // A transfer with both legs in the set moves nothing in or out of it.
  const LegCounts legs(ordered);
  std::vector<CashFlow> flows;
  flows.reserve(ordered.size() + 1);
  for (const Transaction* t : ordered) {
    Kind kind = kindOf(t->type);
    if (kind == Kind::kSplit || kind == Kind::kReinversion) continue;
    // Without a cash account a deposit or withdrawal moves nothing the wallet values.
    if (isCashKind(kind)) continue;
    if (isTransferKind(kind) && legs.paired(*t)) continue;
    bool paid = kind == Kind::kCompra || kind == Kind::kTraspasoEntrada;
    flows.push_back({t->date, (paid ? -t->total : t->total) * factor});
  }
  return flows;
}

std::string effectiveDate(std::string_view date) { return date.empty() ? today() : std::string(date); }

}  // namespace

TxRefs unpairedTransferLegs(std::span<const Transaction* const> txs) {
  const LegCounts legs(txs);
  TxRefs out;
  for (const Transaction* t : txs) {
    if (isTransferKind(t->type) && !legs.paired(*t)) out.push_back(t);
  }
  return out;
}

std::vector<CashFlow> cashModeFlows(std::span<const Transaction* const> ordered, double factor, const MovedValue& value,
                                    const CashLedger* ledger) {
  std::vector<CashFlow> moved;
  for (const Transaction* t : unpairedTransferLegs(ordered)) {
    const bool leaving = kindOf(t->type) == Kind::kTraspasoSalida;
    // The commission of an arrival is already paid from the cash.
    const double carried = leaving ? t->total : t->total - t->commission;
    const double amount = value ? value(*t, carried) : carried;
    moved.push_back({t->date, (leaving ? amount : -amount) * factor});
  }
  std::vector<CashFlow> ledgerFlows = ledger ? ledger->flows : cashLedger(ordered, factor).flows;
  if (moved.empty()) return ledgerFlows;
  std::vector<CashFlow> out;
  out.reserve(ledgerFlows.size() + moved.size());
  std::merge(ledgerFlows.begin(), ledgerFlows.end(), moved.begin(), moved.end(), std::back_inserter(out),
             [](const CashFlow& a, const CashFlow& b) { return a.date < b.date; });
  return out;
}

std::vector<CashFlow> flowList(std::span<const Transaction* const> txs, double finalValue, std::string_view date,
                               double factor, bool cashMode) {
  std::string d = effectiveDate(date);
  std::vector<CashFlow> flows = orderedFlows(replayOrder(txs, d), factor, cashMode, nullptr);
  if (finalValue > 0) flows.push_back({d, finalValue});
  return flows;
}

FlowSummary flowSummary(std::span<const Transaction* const> txs, double value, double cost, std::string_view date,
                        double factor, bool cashMode, double cashBalance, bool skipTransfers,
                        const CashLedger* ledger) {
  std::string d = effectiveDate(date);
  TxRefs ordered = replayOrder(txs, d);
  FlowSummary s;
  s.flows = orderedFlows(ordered, factor, cashMode, ledger);
  double sum = 0;
  for (const auto& f : s.flows) {
    sum += f.amount;
    if (f.amount < 0) s.invested -= f.amount;
  }
  for (const Transaction* t : ordered) {
    Kind kind = kindOf(t->type);
    if (isIncomeKind(kind)) s.income += t->total * factor;
    if (!skipTransfers && kind == Kind::kTraspasoEntrada) s.transferredIn += t->total * factor;
  }
  s.gainTotal = value + cashBalance + sum;
  s.realized = s.gainTotal - (value - cost) - s.income;
  s.gainTotalPct = s.invested != 0 ? s.gainTotal / s.invested * 100 : 0;
  return s;
}

// ---- Transfer-aware flows -----------------------------------------------------------------
//
// Each position keeps its open cost pieces as base × scale, where one shared scale takes the
// proportional removals: removing the fraction y multiplies the scale by (1 − y) and, for a
// sale, adds scale × y to `removedRate`, so that a piece's removed money is
// base × (removedRate now − removedRate when it opened). A sale thus costs O(1), not one
// step per open piece; pieces are visited only by transfers out and renormalisation.

struct TransferAwareFlows::Impl {
  // Dates point into the records' texts, which outlive the flows.
  struct Part {
    const std::string* date;
    double amount;
  };
  struct Piece {
    const std::string* date;
    double base = 0;
    double rateAtOpen = 0;
    double removed = 0;  // removed money settled before the last renormalisation
  };
  struct Position {
    double qty = 0;
    double scale = 1;
    double removedRate = 0;
    std::vector<Piece> pieces;
    std::vector<Part> closed;

    void open(const std::string* date, double amount) { pieces.push_back({date, amount / scale, removedRate, 0}); }
    double removedOf(const Piece& p) const { return p.removed + p.base * (removedRate - p.rateAtOpen); }
    // Takes min(1, g ÷ qty) of every piece; the parts go to `kept` when given, else they
    // become closed flows at their own dates.
    void remove(double g, std::vector<Part>* kept) {
      double y = qty > 0 ? std::min(1.0, g / qty) : 0;
      if (y != 0) {
        if (kept) {
          for (const auto& p : pieces) kept->push_back({p.date, p.base * scale * y});
        } else {
          removedRate += scale * y;
        }
        scale *= 1 - y;
        if (scale == 0) {
          for (const auto& p : pieces) {
            double r = removedOf(p);
            if (r != 0) closed.push_back({p.date, -r});
          }
          pieces.clear();
          scale = 1;
          removedRate = 0;
        } else if (std::fabs(scale) < 1e-9 || std::fabs(scale) > 1e9) {
          for (auto& p : pieces) {
            p.removed = removedOf(p);
            p.base *= scale;
            p.rateAtOpen = 0;
          }
          scale = 1;
          removedRate = 0;
        }
      }
      qty = std::max(0.0, qty - g);
    }
  };

  std::unique_ptr<ReplayTable> ownTable;  // when built from records
  const ReplayTable* table = nullptr;
  std::unordered_map<uint64_t, uint32_t> places;  // (wallet place, ticker place) → positions
  std::vector<Position> positions;
  std::vector<std::vector<Part>> kept;  // by transferId place

  static uint64_t key(uint32_t wallet, uint32_t ticker) { return uint64_t{wallet} << 32 | ticker; }
  void build(std::string_view asOf);
};

void TransferAwareFlows::Impl::build(std::string_view asOf) {
  const std::vector<ReplayRow>& rows = table->rows();
  struct Entry {
    int64_t key;  // date key × 2, + 1 for a "Traspaso entrada"
    uint32_t row;
  };
  std::vector<Entry> ordered;
  ordered.reserve(rows.size());
  const bool keyed = table->keyed();
  const int32_t cut = asOf.empty() ? kNoDateKey : orderedDateKey(asOf);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const ReplayRow& r = rows[i];
    if (!asOf.empty() && (keyed && cut != kNoDateKey ? r.day > cut : !textLessEq(r.tx->date, asOf))) continue;
    if (isCashFlowKind(r.kind)) continue;
    ordered.push_back({int64_t{r.day} * 2 + (r.kind == Kind::kTraspasoEntrada ? 1 : 0), i});
  }
  // By date, a day's "Traspaso entrada" after everything else of that day.
  auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  auto newerDate = [](const Entry& a, const Entry& b) { return (a.key >> 1) > (b.key >> 1); };
  if (keyed && std::is_sorted(ordered.begin(), ordered.end(), newerDate)) {
    // Newest first, as the database reads them: the stable order is each date's run, from the
    // last run to the first, its arrivals moved behind the rest in their own order.
    std::vector<Entry> ascending;
    ascending.reserve(ordered.size());
    size_t end = ordered.size();
    while (end > 0) {
      size_t begin = end - 1;
      while (begin > 0 && (ordered[begin - 1].key >> 1) == (ordered[end - 1].key >> 1)) --begin;
      for (size_t i = begin; i < end; ++i) {
        if (!(ordered[i].key & 1)) ascending.push_back(ordered[i]);
      }
      for (size_t i = begin; i < end; ++i) {
        if (ordered[i].key & 1) ascending.push_back(ordered[i]);
      }
      end = begin;
    }
    ordered = std::move(ascending);
  } else if (keyed) {
    std::stable_sort(ordered.begin(), ordered.end(), byKey);
  } else {
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Entry& a, const Entry& b) {
      const std::string &da = rows[a.row].tx->date, &db = rows[b.row].tx->date;
      if (da != db) return da < db;
      return (a.key & 1) < (b.key & 1);
    });
  }
  kept.resize(table->transferCount());
  // One position's transactions often follow each other: its place is looked up once per run.
  uint32_t posPlace = kNoPlace;
  const ReplayRow* posOf = nullptr;
  std::vector<Part> discard;
  for (const Entry& e : ordered) {
    const ReplayRow& r = rows[e.row];
    if (!posOf || r.wallet != posOf->wallet || r.ticker != posOf->ticker) {
      auto [it, added] = places.try_emplace(key(r.wallet, r.ticker), static_cast<uint32_t>(positions.size()));
      if (added) positions.emplace_back();
      posPlace = it->second;
      posOf = &r;
    }
    Position* pos = &positions[posPlace];
    const std::string* date = &r.tx->date;
    switch (r.kind) {
      case Kind::kCompra:
        pos->open(date, r.total);
        pos->qty += r.qty;
        break;
      case Kind::kReinversion:
        pos->qty += r.qty;
        break;
      case Kind::kSplit:
        if (r.qty > 0) pos->qty *= r.qty;
        break;
      case Kind::kVenta:
        pos->remove(r.qty, nullptr);
        pos->closed.push_back({date, r.total});
        break;
      case Kind::kTraspasoSalida:
        discard.clear();
        pos->remove(r.qty, r.transfer != kNoPlace ? &kept[r.transfer] : &discard);
        break;
      case Kind::kTraspasoEntrada: {
        const std::vector<Part>* parts = r.transfer != kNoPlace ? &kept[r.transfer] : nullptr;
        double y = 0;
        if (parts) {
          for (const auto& p : *parts) y += p.amount;
        }
        double w = r.total - r.commission;
        if (y > 0) {
          for (const auto& p : *parts) pos->open(p.date, p.amount * w / y);
        } else {
          pos->open(date, w);
        }
        if (r.commission != 0) pos->closed.push_back({date, -r.commission});
        pos->qty += r.qty;
        break;
      }
      default:
        pos->closed.push_back({date, r.total});
        break;
    }
  }
}

TransferAwareFlows::TransferAwareFlows(std::span<const Transaction* const> allTxs, std::string_view asOf)
    : impl_(std::make_unique<Impl>()) {
  impl_->ownTable = std::make_unique<ReplayTable>(allTxs);
  impl_->table = impl_->ownTable.get();
  impl_->build(asOf);
}

TransferAwareFlows::TransferAwareFlows(const ReplayTable& table, std::string_view asOf)
    : impl_(std::make_unique<Impl>()) {
  impl_->table = &table;
  impl_->build(asOf);
}

TransferAwareFlows::~TransferAwareFlows() = default;
TransferAwareFlows::TransferAwareFlows(TransferAwareFlows&&) noexcept = default;
TransferAwareFlows& TransferAwareFlows::operator=(TransferAwareFlows&&) noexcept = default;

std::vector<CashFlow> TransferAwareFlows::flows(uint32_t wallet, uint32_t ticker, double factor) const {
  std::vector<CashFlow> out;
  auto it = impl_->places.find(Impl::key(wallet, ticker));
  if (it == impl_->places.end()) return out;
  const auto& pos = impl_->positions[it->second];
  out.reserve(pos.closed.size() + 2 * pos.pieces.size());
  auto put = [&](const std::string* date, double amount) {
    if (amount != 0) out.push_back({*date, amount * factor});
  };
  for (const auto& f : pos.closed) put(f.date, f.amount);
  for (const auto& p : pos.pieces) put(p.date, -pos.removedOf(p));
  for (const auto& p : pos.pieces) put(p.date, -(p.base * pos.scale));
  return out;
}

std::vector<CashFlow> TransferAwareFlows::flows(const std::string& walletId, const std::string& ticker,
                                                double factor) const {
  const uint32_t wallet = impl_->table->walletPlace(walletId), place = impl_->table->tickerPlace(ticker);
  if (wallet == kNoPlace || place == kNoPlace) return {};
  return flows(wallet, place, factor);
}

std::vector<CashFlow> transferAwareFlowList(const std::vector<Transaction>& allTxs, const std::string& walletId,
                                            const std::string& ticker, std::string_view asOf, double factor) {
  TxRefs refs = refsOf(allTxs);
  std::string d = effectiveDate(asOf);
  return TransferAwareFlows(refs, d).flows(walletId, ticker, factor);
}

// ---- Money-weighted return ---------------------------------------------------------------

std::optional<double> moneyWeightedReturn(std::span<const CashFlow> flows) {
  if (flows.size() < 2) return std::nullopt;
  struct Dated {
    int64_t day;
    double amount;
  };
  std::vector<Dated> dated;
  dated.reserve(flows.size());
  // Flows come in runs of one date: a date is read once per run.
  const std::string* lastDate = nullptr;
  std::optional<int64_t> lastDay;
  for (const auto& f : flows) {
    if (!lastDate || f.date != *lastDate) lastDay = dayNumber(f.date), lastDate = &f.date;
    if (lastDay) dated.push_back({*lastDay, f.amount});
  }
  if (dated.size() < 2) return std::nullopt;
  auto byDay = [](const Dated& a, const Dated& b) { return a.day < b.day; };
  if (!std::is_sorted(dated.begin(), dated.end(), byDay)) {
    // Several wallets' lists put together: a stable counting sort by day when the days are dense
    // (the order within a day is kept, as the flows of a day are summed in that order).
    auto [least, most] = std::minmax_element(dated.begin(), dated.end(), byDay);
    const int64_t first = least->day, range = most->day - least->day + 1;
    if (range <= 4 * static_cast<int64_t>(dated.size()) + 1024) {
      std::vector<size_t> starts(static_cast<size_t>(range) + 1, 0);
      for (const auto& d : dated) ++starts[static_cast<size_t>(d.day - first) + 1];
      for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
      std::vector<Dated> sorted(dated.size());
      for (const auto& d : dated) sorted[starts[static_cast<size_t>(d.day - first)]++] = d;
      dated = std::move(sorted);
    } else {
      std::stable_sort(dated.begin(), dated.end(), byDay);
    }
  }
  double positive = 0, negative = 0;
  for (const auto& d : dated) {
    if (d.amount > 0) positive += d.amount;
    if (d.amount < 0) negative -= d.amount;
  }
  if (positive <= 0 || negative <= 0) return std::nullopt;
  auto clampPct = [](double pct) -> std::optional<double> {
    if (!std::isfinite(pct)) return std::nullopt;
    return std::clamp(pct, -99.99, 9999.0);
  };
  constexpr double kDaysPerYear = 365.25;
  double span = static_cast<double>(dated.back().day - dated.front().day) / kDaysPerYear;
  if (span < 1) return clampPct((positive / negative - 1) * 100);

  // Flows of one day share their discount factor.
  struct Term {
    double t;
    double amount;
    int64_t days;  // from the first flow
  };
  std::vector<Term> terms;
  terms.reserve(dated.size());
  for (const auto& d : dated) {
    const int64_t days = d.day - dated.front().day;
    double t = static_cast<double>(days) / kDaysPerYear;
    if (!terms.empty() && terms.back().t == t) {
      terms.back().amount += d.amount;
    } else {
      terms.push_back({t, d.amount, days});
    }
  }
  auto npv = [&](double r) {
    double x = 1 + r, sum = 0;
    for (const auto& term : terms) sum += term.amount / std::pow(x, term.t);
    return sum;
  };
  // The bisection only asks npv for its sign and whether it is below 1e-7. Most steps are far
  // enough from the root for a cheaper sum to answer both for certain: the discount carried from
  // one flow's day to the next by powers of one day's discount (a fresh exp after a long gap),
  // with a bound on how far that sum can lie from the one npv computes. The bound takes every libm
  // call as off by up to two units in the last place (u), the carried discount as off by
  // (3·days + flows + 2·|t·ln x|)·u, both sums' rounding as (n − 1)·u·Σ|term|, and doubles all of
  // it. Only the steps near the root, and any step where that bound does not hold (huge
  // exponents, non-finite sums), evaluate npv itself, so the steps, and the rate they end on, are
  // exactly those of evaluating npv every time.
  constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
  constexpr int64_t kCarriedDays = 32;
  const double n = static_cast<double>(terms.size());
  // The value of npv(r) when it is surely of that sign and at least 1e-7 away from 0; else none.
  auto sureNpv = [&](double r) -> std::optional<double> {
    const double logX = std::log(1 + r);
    const double widest = terms.back().t * logX;  // the largest |t · ln x|, at the last flow
    if (!std::isfinite(logX) || !(std::fabs(widest) <= 600)) return std::nullopt;  // far from under- and overflow
    double powers[kCarriedDays + 1];
    powers[0] = 1;
    powers[1] = std::exp(-logX / kDaysPerYear);
    for (int64_t j = 2; j <= kCarriedDays; ++j) powers[j] = powers[j - 1] * powers[1];
    double discount = 1, sum = 0, size = 0;
    int64_t day = 0;
    for (const auto& term : terms) {
      const int64_t gap = term.days - day;
      discount = gap <= kCarriedDays ? discount * powers[gap] : std::exp(-term.t * logX);
      day = term.days;
      const double v = term.amount * discount;
      sum += v;
      size += std::fabs(v);
    }
    const double perTerm = (4 * static_cast<double>(day) + 2 * n + 8 * std::fabs(widest) + 32) * kUnit;
    const double bound = 2 * size * (perTerm + 4 * n * kUnit) + 1e-290;
    if (!std::isfinite(sum) || !std::isfinite(bound) || !(std::fabs(sum) > bound + 1e-7)) return std::nullopt;
    return sum;
  };
  double lo = -0.9999, hi = 1;
  double fLo = npv(lo), fHi = npv(hi);
  for (int i = 0; i < 200 && fLo * fHi > 0; ++i) {
    hi *= 1.5;
    fHi = npv(hi);
    if (hi > 1000) break;
  }
  if (fLo * fHi > 0) return std::nullopt;
  // With a sure value in place of npv's, fLo × fMid keeps its sign as long as fLo is no tiny
  // number whose product could round to 0 (every later fLo is at least 1e-7 away from 0).
  const bool cheapSteps = std::isfinite(fLo) && std::fabs(fLo) > 1e-250;
  double mid = 0;
  for (int i = 0; i < 200; ++i) {
    mid = (lo + hi) / 2;
    std::optional<double> sure;
    if (cheapSteps) sure = sureNpv(mid);
    double fMid = sure ? *sure : npv(mid);
    if (std::fabs(fMid) < 1e-7) break;
    const double before[2] = {lo, hi};
    if (fLo * fMid < 0) {
      hi = mid;
    } else {
      lo = mid;
      fLo = fMid;
    }
    // Once the bounds are neighbouring numbers, a step leaves them as they were (fLo is always
    // npv(lo)), so every further step would give this same midpoint again.
    if (lo == before[0] && hi == before[1]) break;
  }
  return clampPct(mid * 100);
}

}  // namespace corvena::engine
