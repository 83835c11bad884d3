// Flow lists, the flow summary, the transfer-aware flows and the money-weighted return.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/engine/positions.h"

namespace corvena::engine {

namespace {

// How many transfer legs of the set share each transferId.
std::unordered_map<std::string_view, int> legCounts(std::span<const Transaction* const> txs) {
  std::unordered_map<std::string_view, int> legs;
  for (const Transaction* t : txs) {
    if (t->transferId && isTransferKind(t->type)) ++legs[*t->transferId];
  }
  return legs;
}

// Flows of transactions already filtered and in replay order.
std::vector<CashFlow> orderedFlows(const TxRefs& ordered, double factor, bool cashMode) {
  if (cashMode) return cashModeFlows(ordered, factor);
  // A transfer with both legs in the set moves nothing in or out of it.
  std::unordered_map<std::string_view, int> legs = legCounts(ordered);
  std::vector<CashFlow> flows;
  flows.reserve(ordered.size() + 1);
  for (const Transaction* t : ordered) {
    Kind kind = kindOf(t->type);
    if (kind == Kind::kSplit || kind == Kind::kReinversion) continue;
    // Without a cash account a deposit or withdrawal moves nothing the wallet values.
    if (isCashKind(kind)) continue;
    if (isTransferKind(kind) && t->transferId && legs[*t->transferId] >= 2) continue;
    bool paid = kind == Kind::kCompra || kind == Kind::kTraspasoEntrada;
    flows.push_back({t->date, (paid ? -t->total : t->total) * factor});
  }
  return flows;
}

std::string effectiveDate(std::string_view date) { return date.empty() ? today() : std::string(date); }

}  // namespace

TxRefs unpairedTransferLegs(std::span<const Transaction* const> txs) {
  std::unordered_map<std::string_view, int> legs = legCounts(txs);
  TxRefs out;
  for (const Transaction* t : txs) {
    if (isTransferKind(t->type) && !(t->transferId && legs[*t->transferId] >= 2)) out.push_back(t);
  }
  return out;
}

std::vector<CashFlow> cashModeFlows(std::span<const Transaction* const> ordered, double factor,
                                    const MovedValue& value) {
  std::vector<CashFlow> moved;
  for (const Transaction* t : unpairedTransferLegs(ordered)) {
    const bool leaving = kindOf(t->type) == Kind::kTraspasoSalida;
    // The commission of an arrival is already paid from the cash.
    const double carried = leaving ? t->total : t->total - t->commission;
    const double amount = value ? value(*t, carried) : carried;
    moved.push_back({t->date, (leaving ? amount : -amount) * factor});
  }
  std::vector<CashFlow> ledgerFlows = cashLedger(ordered, factor).flows;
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
  std::vector<CashFlow> flows = orderedFlows(replayOrder(txs, d), factor, cashMode);
  if (finalValue > 0) flows.push_back({d, finalValue});
  return flows;
}

FlowSummary flowSummary(std::span<const Transaction* const> txs, double value, double cost, std::string_view date,
                        double factor, bool cashMode, double cashBalance, bool skipTransfers) {
  std::string d = effectiveDate(date);
  TxRefs ordered = replayOrder(txs, d);
  FlowSummary s;
  s.flows = orderedFlows(ordered, factor, cashMode);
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
  struct Piece {
    std::string date;
    double base = 0;
    double rateAtOpen = 0;
    double removed = 0;  // removed money settled before the last renormalisation
  };
  struct Position {
    double qty = 0;
    double scale = 1;
    double removedRate = 0;
    std::vector<Piece> pieces;
    std::vector<CashFlow> closed;

    void open(const std::string& date, double amount) { pieces.push_back({date, amount / scale, removedRate, 0}); }
    double removedOf(const Piece& p) const { return p.removed + p.base * (removedRate - p.rateAtOpen); }
    // Takes min(1, g ÷ qty) of every piece; the parts go to `kept` when given, else they
    // become closed flows at their own dates.
    void remove(double g, std::vector<CashFlow>* kept) {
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

  std::unordered_map<std::string, Position> positions;          // key: walletId '\n' ticker
  std::unordered_map<std::string, std::vector<CashFlow>> kept;  // by transferId

  static std::string key(const std::string& walletId, const std::string& ticker) {
    std::string k;
    k.reserve(walletId.size() + ticker.size() + 1);
    k += walletId;
    k += '\n';
    k += ticker;
    return k;
  }
};

TransferAwareFlows::TransferAwareFlows(std::span<const Transaction* const> allTxs, std::string_view asOf)
    : impl_(std::make_unique<Impl>()) {
  TxRefs ordered;
  ordered.reserve(allTxs.size());
  for (const Transaction* t : allTxs) {
    if (!asOf.empty() && std::string_view(t->date) > asOf) continue;
    if (isCashFlowKind(t->type)) continue;
    ordered.push_back(t);
  }
  // By date, a day's "Traspaso entrada" after everything else of that day.
  auto before = [](const Transaction* a, const Transaction* b) {
    if (a->date != b->date) return a->date < b->date;
    bool ea = kindOf(a->type) == Kind::kTraspasoEntrada, eb = kindOf(b->type) == Kind::kTraspasoEntrada;
    return !ea && eb;
  };
  std::stable_sort(ordered.begin(), ordered.end(), before);
  for (const Transaction* t : ordered) {
    auto& pos = impl_->positions[Impl::key(t->walletId, t->ticker)];
    switch (kindOf(t->type)) {
      case Kind::kCompra:
        pos.open(t->date, t->total);
        pos.qty += t->qty;
        break;
      case Kind::kReinversion:
        pos.qty += t->qty;
        break;
      case Kind::kSplit:
        if (t->qty > 0) pos.qty *= t->qty;
        break;
      case Kind::kVenta:
        pos.remove(t->qty, nullptr);
        pos.closed.push_back({t->date, t->total});
        break;
      case Kind::kTraspasoSalida: {
        std::vector<CashFlow> discard;
        pos.remove(t->qty, t->transferId ? &impl_->kept[*t->transferId] : &discard);
        break;
      }
      case Kind::kTraspasoEntrada: {
        const std::vector<CashFlow>* parts = nullptr;
        if (t->transferId) {
          auto it = impl_->kept.find(*t->transferId);
          if (it != impl_->kept.end()) parts = &it->second;
        }
        double y = 0;
        if (parts) {
          for (const auto& p : *parts) y += p.amount;
        }
        double w = t->total - t->commission;
        if (y > 0) {
          for (const auto& p : *parts) pos.open(p.date, p.amount * w / y);
        } else {
          pos.open(t->date, w);
        }
        if (t->commission != 0) pos.closed.push_back({t->date, -t->commission});
        pos.qty += t->qty;
        break;
      }
      default:
        pos.closed.push_back({t->date, t->total});
        break;
    }
  }
}

TransferAwareFlows::~TransferAwareFlows() = default;
TransferAwareFlows::TransferAwareFlows(TransferAwareFlows&&) noexcept = default;
TransferAwareFlows& TransferAwareFlows::operator=(TransferAwareFlows&&) noexcept = default;

std::vector<CashFlow> TransferAwareFlows::flows(const std::string& walletId, const std::string& ticker,
                                                double factor) const {
  std::vector<CashFlow> out;
  auto it = impl_->positions.find(Impl::key(walletId, ticker));
  if (it == impl_->positions.end()) return out;
  const auto& pos = it->second;
  auto put = [&](const std::string& date, double amount) {
    if (amount != 0) out.push_back({date, amount * factor});
  };
  for (const auto& f : pos.closed) put(f.date, f.amount);
  for (const auto& p : pos.pieces) put(p.date, -pos.removedOf(p));
  for (const auto& p : pos.pieces) put(p.date, -(p.base * pos.scale));
  return out;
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
  for (const auto& f : flows) {
    if (auto day = dayNumber(f.date)) dated.push_back({*day, f.amount});
  }
  if (dated.size() < 2) return std::nullopt;
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.day < b.day; });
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
  };
  std::vector<Term> terms;
  for (const auto& d : dated) {
    double t = static_cast<double>(d.day - dated.front().day) / kDaysPerYear;
    if (!terms.empty() && terms.back().t == t) {
      terms.back().amount += d.amount;
    } else {
      terms.push_back({t, d.amount});
    }
  }
  auto npv = [&](double r) {
    double x = 1 + r, sum = 0;
    for (const auto& term : terms) sum += term.amount / std::pow(x, term.t);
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
  double mid = 0;
  for (int i = 0; i < 200; ++i) {
    mid = (lo + hi) / 2;
    double fMid = npv(mid);
    if (std::fabs(fMid) < 1e-7) break;
    if (fLo * fMid < 0) {
      hi = mid;
    } else {
      lo = mid;
      fLo = fMid;
    }
  }
  return clampPct(mid * 100);
}

}  // namespace corvena::engine
