// The slow, literal reading of the series rules, kept only to check the one-pass engine: every
// month and every period start replays the wallet from its first transaction. Also the
// money-weighted return read literally: bisection with the present value summed with pow at every
// step, to the 200th step, which the engine's solver must match bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/dates.h"
#include "core/common/records.h"

namespace corvena::literal {

// avg is a unit cost already multiplied by f. A sale leaves it alone, even down to zero units,
// where the next buy replaces it.
struct Holding {
  double qty = 0, avg = 0;
};

// Dates compare as text, which works because year-month-day strings sort in calendar order. The
// stable sort keeps same-day transactions in input order, and the replays depend on it: a sale
// read before its buy would be clamped at zero units.
inline std::vector<Transaction> upTo(const std::vector<Transaction>& txs, const std::string& date) {
  std::vector<Transaction> out;
  for (const auto& t : txs) {
    if (t.date <= date) out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(), [](const Transaction& a, const Transaction& b) { return a.date < b.date; });
  return out;
}

inline bool cashKind(const std::string& t) { return t == "Ingreso" || t == "Reintegro"; }

// Average-cost replay up to and including date. With f = 1, buying 10 for 100 and 10 for 200 gives
// 20 units at (10 × 10 + 200) ÷ 20 = 15; selling 5 leaves 15 units still at 15.
inline std::map<std::string, Holding> replay(const std::vector<Transaction>& all, const std::string& date, double f) {
  std::map<std::string, Holding> h;
  for (const auto& tx : upTo(all, date)) {
    if (cashKind(tx.type)) continue;
    // This creates an entry even for a dividend, so callers have to skip holdings without units.
    Holding& s = h[tx.ticker];
    if (tx.type == "Compra" || tx.type == "Reinversión" || tx.type == "Traspaso entrada") {
      double q = s.qty + tx.qty;
      s.avg = q > 0 ? (s.qty * s.avg + tx.total * f) / q : 0;
      s.qty = q;
    } else if (tx.type == "Venta" || tx.type == "Traspaso salida") {
      s.qty = std::max(0.0, s.qty - tx.qty);
    } else if (tx.type == "Split" && tx.qty > 0) {
      // A split carries its factor in qty; units × avg stays the same.
      s.qty *= tx.qty;
      s.avg /= tx.qty;
    } else if (tx.type == "Devolución capital" && s.qty > 0) {
      s.avg = std::max(0.0, s.avg - tx.total * f / s.qty);
    }
  }
  return h;
}

// Flows have the holder's sign: money put in is negative, money taken out is positive.
struct Ledger {
  double balance = 0;
  std::vector<std::pair<std::string, double>> flows;
};
inline Ledger ledger(const std::vector<Transaction>& all, const std::string& date, double f) {
  Ledger l;
  for (const auto& tx : upTo(all, date)) {
    const std::string& t = tx.type;
    if (t == "Ingreso" || t == "Venta" || t == "Dividendo" || t == "Interés" || t == "Devolución capital")
      l.balance += tx.total * f;
    if (t == "Reintegro" || t == "Compra") l.balance -= tx.total * f;
    // A transfer moves no cash except the commission of its incoming leg.
    if (t == "Traspaso entrada") l.balance -= tx.commission * f;
    if (t == "Ingreso") l.flows.push_back({tx.date, -tx.total * f});
    if (t == "Reintegro") l.flows.push_back({tx.date, tx.total * f});
    // A shortfall of more than half a cent counts as money put in without a recorded deposit.
    // Buying for 100 with 30 in cash adds a flow of −70 and restarts the balance at 0.
    if (l.balance < -0.005) {
      l.flows.push_back({tx.date, l.balance});
      l.balance = 0;
    }
  }
  return l;
}

// Keeps the last match, so rows must be in ascending date order.
inline std::optional<double> priceAt(const std::vector<PriceRow>& rows, const std::string& date) {
  std::optional<double> out;
  for (const auto& r : rows) {
    if (r.date <= date) out = r.close;
  }
  return out;
}

using Prices = std::map<std::string, std::vector<PriceRow>>;
inline std::vector<PriceRow> rowsOf(const Prices& prices, const std::string& ticker) {
  auto it = prices.find(ticker);
  return it == prices.end() ? std::vector<PriceRow>{} : it->second;
}

inline std::string lastDay(int y, int m) { return formatDate(Ymd{y, m, daysInMonth(y, m)}); }

struct Point {
  std::string ym;
  double value = 0, cost = 0;
};
// One point per month from the first transaction to the reference date's month.
inline std::vector<Point> valueSeries(const std::vector<Transaction>& txs, double f, bool cash, const std::string& ref,
                                      const Prices& prices) {
  auto own = upTo(txs, ref);
  std::vector<Point> out;
  if (own.empty()) return out;
  auto first = *parseDate(own.front().date), last = *parseDate(ref);
  for (int y = first.y, m = first.m; y < last.y || (y == last.y && m <= last.m); m == 12 ? (m = 1, ++y) : ++m) {
    std::string end = lastDay(y, m);
    // In the reference month the month end lies past ref, so prices stop at ref. The replay can
    // still take end because own was already cut there.
    std::string at = std::min(end, ref);
    Point p;
    p.ym = end.substr(0, 7);
    for (const auto& [ticker, h] : replay(own, end, f)) {
      if (h.qty <= 0) continue;
      auto close = priceAt(rowsOf(prices, ticker), at);
      // Without a close, the average cost is the value; it already includes f, while a close does
      // not.
      p.value += h.qty * (close ? *close * f : h.avg);
      p.cost += h.qty * h.avg;
    }
    if (cash) p.value += ledger(own, end, f).balance;
    out.push_back(p);
  }
  return out;
}

// Net money put in up to the end of month ym. With cash it follows the ledger's flows; without
// cash it adds buys and incoming transfers and subtracts sales, income, capital returns and
// outgoing transfers. atMarket values transfers at that day's close where there is one.
inline double netContribution(const std::vector<Transaction>& txs, double f, bool cash, const std::string& ym,
                              const std::string& ref, const Prices& prices, bool atMarket) {
  auto own = upTo(txs, ref);
  // Day 31 works for shorter months too, since it is only compared as text.
  std::string cutoff = ym + "-31";
  double sum = 0;
  if (cash) {
    for (const auto& [date, amount] : ledger(own, ref, f).flows) {
      if (date <= cutoff) sum -= amount;
    }
    // A leg whose other leg is in another wallet brings or takes its carried cost.
    for (const auto& tx : own) {
      if (tx.date > cutoff || (tx.type != "Traspaso salida" && tx.type != "Traspaso entrada")) continue;
      int legs = 0;
      // Two legs in the same list mean the units stayed in the wallet, so the pair is skipped.
      for (const auto& o : own) legs += tx.transferId && o.transferId == tx.transferId;
      if (legs >= 2) continue;
      // The incoming fee was paid from the wallet's own cash, so it is not part of what the
      // transfer brought.
      double amount = tx.type == "Traspaso salida" ? tx.total : tx.total - tx.commission;
      if (atMarket) {
        if (auto close = priceAt(rowsOf(prices, tx.ticker), tx.date)) amount = tx.qty * *close;
      }
      sum += tx.type == "Traspaso salida" ? -amount * f : amount * f;
    }
    return sum;
  }
  for (const auto& tx : own) {
    // Deposits and withdrawals move nothing in a wallet without cash.
    if (tx.date > cutoff || tx.type == "Split" || tx.type == "Reinversión" || cashKind(tx.type)) continue;
    double amount = tx.total * f;
    if (atMarket && (tx.type == "Traspaso salida" || tx.type == "Traspaso entrada")) {
      if (auto close = priceAt(rowsOf(prices, tx.ticker), tx.date)) amount = tx.qty * *close * f;
    }
    sum += (tx.type == "Compra" || tx.type == "Traspaso entrada") ? amount : -amount;
  }
  return sum;
}

struct Period {
  double gain = 0, base = 0, flow = 0;
};
inline double positionValue(const std::vector<Transaction>& own, const std::string& ticker, const std::string& at,
                            double f, const Prices& prices) {
  auto h = replay(own, at, f);
  auto it = h.find(ticker);
  if (it == h.end() || it->second.qty <= 1e-10) return 0;
  auto close = priceAt(rowsOf(prices, ticker), at);
  return it->second.qty * (close ? *close * f : it->second.avg);
}
// Gain of one ticker since start. If 100 becomes 130 with a later buy of 20, net is −20, the gain
// 130 − 100 − 20 = 10, the base 100 + 20 = 120 and the flow 20.
inline Period recent(const std::vector<Transaction>& txs, const std::string& ticker, const std::string& start,
                     const std::string& ref, double f, const Prices& prices) {
  std::vector<Transaction> own;
  for (const auto& tx : upTo(txs, ref)) {
    if (!cashKind(tx.type)) own.push_back(tx);
  }
  double now = positionValue(own, ticker, ref, f, prices);
  double startValue = positionValue(own, ticker, start, f, prices);
  std::vector<Transaction> after;
  for (const auto& tx : own) {
    // Strictly after start, because that day's transactions are already in startValue.
    if (tx.ticker == ticker && tx.date > start) after.push_back(tx);
  }
  double net = 0, putIn = 0, income = 0;
  for (const auto& tx : after) {
    // Income also enters net below, so it cancels out of the flow.
    if (tx.type == "Dividendo" || tx.type == "Interés") income += tx.total * f;
    if (tx.type == "Split" || tx.type == "Reinversión") continue;
    if (tx.transferId) {
      int legs = 0;
      for (const auto& o : after) legs += o.transferId == tx.transferId;
      if (legs >= 2) continue;
    }
    double a = (tx.type == "Compra" || tx.type == "Traspaso entrada") ? -tx.total * f : tx.total * f;
    net += a;
    if (a < 0) putIn -= a;
  }
  return Period{now - startValue + net, startValue + putIn, income - net};
}

struct Flow {
  std::string date;
  double amount = 0;
};
// Flows with unreadable dates are left out. Fewer than two left, or flows of a single sign, give
// nullopt, since no rate can balance them.
inline std::optional<double> moneyWeightedReturn(const std::vector<Flow>& flows) {
  std::vector<std::pair<int64_t, double>> dated;
  for (const auto& f : flows) {
    if (auto day = dayNumber(f.date)) dated.emplace_back(*day, f.amount);
  }
  if (dated.size() < 2) return std::nullopt;
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double positive = 0, negative = 0;
  for (const auto& [day, amount] : dated) {
    if (amount > 0) positive += amount;
    if (amount < 0) negative -= amount;
  }
  if (positive <= 0 || negative <= 0) return std::nullopt;
  auto clampPct = [](double pct) -> std::optional<double> {
    if (!std::isfinite(pct)) return std::nullopt;
    return std::clamp(pct, -99.99, 9999.0);
  };
  const double span = static_cast<double>(dated.back().first - dated.front().first) / 365.25;
  // Under a year the result is not annualised: 100 put in and 110 back give 10 %.
  if (span < 1) return clampPct((positive / negative - 1) * 100);
  std::vector<std::pair<double, double>> terms;  // years from the first flow, amount of that day
  for (const auto& [day, amount] : dated) {
    double t = static_cast<double>(day - dated.front().first) / 365.25;
    // Exact equality is enough, since equal day differences divide to the same double.
    if (!terms.empty() && terms.back().first == t) {
      terms.back().second += amount;
    } else {
      terms.emplace_back(t, amount);
    }
  }
  auto npv = [&](double r) {
    double sum = 0;
    for (const auto& [t, amount] : terms) sum += amount / std::pow(1 + r, t);
    return sum;
  };
  double lo = -0.9999, hi = 1, fLo = npv(lo), fHi = npv(hi);
  // Raises the upper rate (1, 1.5, 2.25 and so on) until the present value changes sign or the
  // rate passes 1000. The lower rate stays just above −1, which keeps the base of pow positive.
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
    // A sign change between lo and mid puts the root there, so hi comes down; otherwise lo moves
    // up and takes fMid with it.
    if (fLo * fMid < 0) {
      hi = mid;
    } else {
      lo = mid;
      fLo = fMid;
    }
  }
  return clampPct(mid * 100);
}

}  // namespace corvena::literal
