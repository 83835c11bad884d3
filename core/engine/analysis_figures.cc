/*
 * Computes the gains, returns and breakdowns of a portfolio analysis from monthly value and cost
 * series, closed sales and transactions. A window id becomes a month count, then a slice, then a
 * headline change; the slice also gives the start month from which period, wallet and yearly
 * figures are cut. The series functions take the change in cost as the money put in and count the
 * rest of the change in value as gain. Series must be in ascending order, with months as "YYYY-MM"
 * text that sorts by date. The replay works from transactions and prices instead.
 */
#include "core/engine/analysis_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {
namespace {

struct WindowSpec {
  const char* id;
  int months;  // 0: the month number of the reference date ("YTD")
};
constexpr WindowSpec kWindows[] = {{"1D", 1},  {"1S", 1},  {"1M", 1},  {"3M", 3},  {"6M", 6},  {"YTD", 0},
                                   {"1A", 12}, {"2A", 24}, {"3A", 36}, {"4A", 48}, {"5A", 60}, {"Todo", 9999}};

// Text shorter than four characters gives year 0 instead of failing.
int yearOf(std::string_view ym) { return ym.size() >= 4 ? std::atoi(std::string(ym.substr(0, 4)).c_str()) : 0; }

template <typename T>
std::vector<T> lastN(const std::vector<T>& v, size_t n) {
  return v.size() <= n ? v : std::vector<T>(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
}

}  // namespace

// Pairs the two series by position, not by month, so both must start at the same month. Values
// beyond the end of the costs get cost 0.
std::vector<ValuePoint> valuePoints(const std::vector<MonthPoint>& values, const std::vector<MonthPoint>& costs) {
  std::vector<ValuePoint> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    out.push_back(ValuePoint{values[i].ym, values[i].value, i < costs.size() ? costs[i].value : 0});
  }
  return out;
}

std::optional<int> windowMonths(std::string_view window, std::string_view refDate) {
  for (const auto& w : kWindows) {
    if (window != w.id) continue;
    if (w.months > 0) return w.months;
    int month = refDate.size() >= 7 ? std::atoi(std::string(refDate.substr(5, 2)).c_str()) : 0;
    // A reference date of "2024-05-17" gives 5 months for YTD. A date too short or unreadable
    // gives 0, which the clamp raises to 1.
    return std::clamp(month, 1, 12);
  }
  return std::nullopt;
}

WindowSlice windowSlice(const std::vector<MonthPoint>& values, const std::vector<MonthPoint>& costs, int months) {
  WindowSlice s;
  // One point more than the months asked for, because the first serves as the opening balance:
  // three months of a ten-point series keep four points.
  const size_t keep = static_cast<size_t>(std::max(months, 0)) + 1;
  s.values = lastN(values, keep);
  s.costs = lastN(costs, keep);
  s.wholeHistory = s.values.size() == values.size();
  // When the series fits whole there is no earlier balance, so the start fields keep their
  // defaults. Otherwise values has more than one entry, which makes front() valid.
  if (!s.wholeHistory) {
    s.startValue = s.values.front().value;
    s.startCost = s.costs.empty() ? 0 : s.costs.front().value;
  }
  if (!s.values.empty()) s.endValue = s.values.back().value;
  if (!s.costs.empty()) s.endCost = s.costs.back().value;
  return s;
}

HeadlineChange headlineChange(std::string_view window, const WindowSlice& slice, const RecentReturns& recent) {
  HeadlineChange h;
  if (window == "1D" || window == "1S") {
    const PeriodReturn& p = window == "1D" ? recent.d : recent.w;
    h.flow = p.flow;
    h.gain = p.gain;
    if (p.base > 0) h.pct = p.gain / p.base * 100;
    return h;
  }
  // With value going from 1000 to 1300 and cost from 800 to 1000, the flow is 200, the gain 100
  // and the percentage 10. If the costs do not match the values, the flow counts as 0.
  h.flow = slice.costMatches() ? slice.endCost - slice.startCost : 0;
  h.gain = slice.endValue - slice.startValue - h.flow;
  if (slice.startValue > 0) {
    double pct = h.gain / slice.startValue * 100;
    // At 500 % or beyond the percentage stays unset while the gain remains: a gain of 60 on a
    // start of 10 would be 600 %.
    if (std::abs(pct) < 500) h.pct = pct;
  }
  return h;
}

std::vector<MonthlyReturn> dietzReturns(const std::vector<ValuePoint>& points) {
  std::vector<MonthlyReturn> out;
  const ValuePoint* prev = nullptr;
  for (const auto& p : points) {
    if (p.ym.empty()) continue;
    if (prev) {
      double flow = p.cost - prev->cost;
      // The month's flow is weighted by half, as if it arrived mid-month. Value 1000 to 1310 with
      // cost up 200 gives (1310 - 1000 - 200) / 1100 = 0.1. A base of zero or less yields a return
      // of 0.
      double denominator = prev->value + flow / 2;
      double r = denominator <= 0 ? 0 : (p.value - prev->value - flow) / denominator;
      out.push_back(MonthlyReturn{p.ym, r});
    }
    // The first usable point only serves as a base, so n points give n - 1 returns.
    prev = &p;
  }
  return out;
}

std::string periodStartMonth(const WindowSlice& slice) {
  if (slice.values.empty()) return "";
  const std::string& first = slice.values.front().ym;
  // For a whole history the period starts one month early, which makes pointsFrom add a zero
  // opening point and lets the first month's gain count.
  return slice.wholeHistory ? shiftMonth(first, -1) : first;
}

std::vector<ValuePoint> pointsFrom(const std::vector<ValuePoint>& points, std::string_view start) {
  auto it = std::find_if(points.begin(), points.end(), [&](const ValuePoint& p) { return p.ym >= start; });
  std::vector<ValuePoint> out;
  // Added only when the series begins after the start: a start of 2023-01 with a first point in
  // 2023-03 puts a zero point at 2023-01 in front.
  if (it == points.begin() && it != points.end() && it->ym > start) out.push_back(ValuePoint{std::string(start), 0, 0});
  out.insert(out.end(), it, points.end());
  return out;
}

PeriodFigures periodReturn(const std::vector<ValuePoint>& points, std::string_view start) {
  PeriodFigures f;
  auto pts = pointsFrom(points, start);
  if (pts.size() < 2) return f;
  f.gain = (pts.back().value - pts.front().value) - (pts.back().cost - pts.front().cost);
  double growth = 1;
  for (const auto& r : dietzReturns(pts)) growth *= 1 + r.r;
  f.pct = (growth - 1) * 100;
  f.months = static_cast<int>(pts.size()) - 1;
  // Annualised only from twelve months on: growth of 1.21 over 24 months gives 10 % a year.
  // Shorter periods repeat the plain percentage, which would otherwise be extrapolated.
  f.annual = f.months >= 12 ? (std::pow(growth, 12.0 / f.months) - 1) * 100 : f.pct;
  return f;
}

std::vector<YearReturn> yearReturns(const std::vector<MonthlyReturn>& returns) {
  std::map<int, std::pair<double, int>> byYear;  // growth, months
  for (const auto& r : returns) {
    // Each year starts at growth 1 and compounds: returns of 0.1 and -0.1 give 0.99, so -1 %.
    auto& [growth, months] = byYear.try_emplace(yearOf(r.ym), 1.0, 0).first->second;
    growth *= 1 + r.r;
    ++months;
  }
  std::vector<YearReturn> out;
  for (const auto& [year, g] : byYear) out.push_back(YearReturn{year, (g.first - 1) * 100, g.second});
  return out;
}

std::vector<WalletShare> walletShares(const std::vector<WalletWindowInput>& wallets,
                                      const std::optional<std::string>& periodStart, double totalGain) {
  std::vector<WalletShare> out;
  for (const auto& w : wallets) {
    WalletShare s{w.id, w.name, w.color, w.gainTotal, w.gainTotalPct, w.cagr, 0};
    // Without a period start the wallet keeps its whole-life figures; with one they are recomputed
    // from its points before the share is taken. A gain of 50 in a total of 200 is a share of 25.
    if (periodStart) {
      PeriodFigures f = periodReturn(w.points, *periodStart);
      s.gainTotal = f.gain, s.gainTotalPct = f.pct, s.cagr = f.annual;
    }
    s.share = totalGain == 0 ? 0 : s.gainTotal / totalGain * 100;
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const WalletShare& a, const WalletShare& b) { return a.gainTotal > b.gainTotal; });
  return out;
}

namespace {

// Δvalue − Δcost of consecutive points by the later point's year, ascending.
std::map<int, double> gainsByYear(const std::vector<ValuePoint>& pts) {
  std::map<int, double> out;
  for (size_t i = 1; i < pts.size(); ++i) {
    // The change from December to January belongs to January's year.
    out[yearOf(pts[i].ym)] += (pts[i].value - pts[i - 1].value) - (pts[i].cost - pts[i - 1].cost);
  }
  return out;
}

void addCumulative(std::vector<YearGain>& years) {
  double running = 0;
  for (auto& y : years) y.cumulative = running += y.gain;
}

}  // namespace

std::optional<std::vector<YearGain>> yearGains(const std::vector<ValuePoint>& points, std::string_view start,
                                               const std::vector<WalletWindowInput>& wallets) {
  auto pts = pointsFrom(points, start);
  if (pts.size() < 2) return std::nullopt;
  const std::string& lastYm = pts.back().ym;
  // The last year counts as partial unless its series reaches December.
  const bool lastPartial = lastYm.size() >= 7 && lastYm.substr(5, 2) != "12";
  std::vector<std::pair<std::string, std::map<int, double>>> perWallet;
  for (const auto& w : wallets) perWallet.emplace_back(w.id, gainsByYear(pointsFrom(w.points, start)));

  std::vector<YearGain> out;
  for (const auto& [year, gain] : gainsByYear(pts)) {
    YearGain y{year, gain, lastPartial && year == yearOf(lastYm), 0, {}};
    for (const auto& [id, gains] : perWallet) {
      auto it = gains.find(year);
      // Wallet gains below half a unit are left out, so the listed wallets may not add up exactly
      // to the year's gain.
      if (it != gains.end() && std::abs(it->second) >= 0.5) y.byWallet.push_back(WalletYearGain{id, it->second});
    }
    std::stable_sort(y.byWallet.begin(), y.byWallet.end(),
                     [](const WalletYearGain& a, const WalletYearGain& b) { return a.gain > b.gain; });
    out.push_back(std::move(y));
  }
  addCumulative(out);
  return out;
}

// Rebuilds the holdings transaction by transaction and values them at each year end, so it needs
// no monthly series.
std::vector<YearGain> yearGainsByReplay(const std::vector<FactoredTx>& txs, const std::string& refDate,
                                        PriceBook& prices) {
  std::vector<FactoredTx> sorted;
  for (const auto& t : txs) {
    if (t.tx && t.tx->date <= refDate) sorted.push_back(t);
  }
  // The stable sort keeps the given order within a day, which matters when a split and a trade
  // share a date.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FactoredTx& a, const FactoredTx& b) { return a.tx->date < b.tx->date; });
  std::vector<YearGain> out;
  if (sorted.empty()) return out;

  struct Held {
    double qty = 0;
    double factor = 1;
  };
  std::map<std::pair<std::string, std::string>, Held> held;  // (wallet, ticker)
  auto valueAt = [&](const std::string& date) {
    double v = 0;
    for (const auto& [key, h] : held) {
      if (std::abs(h.qty) <= kClosedQty) continue;
      // A holding without a close adds nothing to the value. The factor is the one from its latest
      // transaction.
      if (auto close = prices.closeAt(key.second, date)) v += h.qty * *close * h.factor;
    }
    return v;
  };
  const int first = yearOf(sorted.front().tx->date), last = yearOf(refDate);
  size_t next = 0;
  double startValue = 0;
  for (int year = first; year <= last; ++year) {
    const std::string end = year == last ? refDate : std::to_string(year) + "-12-31";
    double netBuys = 0, income = 0;
    // The position carries over between years, so each transaction is applied once; a year without
    // any is still valued.
    for (; next < sorted.size() && sorted[next].tx->date <= end; ++next) {
      const Transaction& t = *sorted[next].tx;
      const double f = sorted[next].factor;
      Held& h = held[{t.walletId, t.ticker}];
      h.factor = f;
      // A reinvestment adds quantity but no net purchase, so its worth shows up as gain. A split
      // multiplies the holding: 10 units with a quantity of 2 become 20.
      if (t.type == kCompra)
        h.qty += t.qty, netBuys += t.total * f;
      else if (t.type == kReinversion)
        h.qty += t.qty;
      else if (t.type == kVenta)
        h.qty -= t.qty, netBuys -= t.total * f;
      else if (t.type == kDevolucionCapital)
        netBuys -= t.total * f;
      else if (t.type == kSplit)
        h.qty *= t.qty;
      else if (t.type == kDividendo || t.type == kInteres)
        income += t.total * f;
    }
    const double endValue = valueAt(end);
    // From 1000 to 1300 with net purchases of 200 and income of 20, the year's gain is 120.
    out.push_back(
        YearGain{year, endValue - startValue - netBuys + income, year == last && end.substr(5, 5) != "12-31", 0, {}});
    startValue = endValue;
  }
  addCumulative(out);
  // Drops the leading years in which nothing was gained or lost. It runs after the cumulative sums
  // because it tests them; if all years are zero, the result is empty.
  auto firstKept =
      std::find_if(out.begin(), out.end(), [](const YearGain& y) { return y.gain != 0 || y.cumulative != 0; });
  out.erase(out.begin(), firstKept);
  return out;
}

GainComposition gainComposition(const Totals& t) {
  GainComposition c;
  c.invested = t.invested, c.value = t.value, c.gainTotal = t.gainTotal, c.gainTotalPct = t.gainTotalPct;
  // What was put in plus what was gained, less what is still there: 1000 + 300 - 900 = 400. Never
  // below zero.
  c.withdrawn = std::max(0.0, t.invested + t.gainTotal - t.value);
  c.gain = t.gain, c.realized = t.realized, c.income = t.income;
  return c;
}

ClosedSalesTable closedSalesTable(const std::vector<ClosedSale>& sales, double realized) {
  ClosedSalesTable table;
  for (const auto& s : sales) {
    // Each row points into the caller's sales, which must outlive the table and not be resized
    // meanwhile.
    ClosedSaleRow row{&s, s.proceeds - s.cost, std::nullopt};
    if (s.cost != 0) row.pct = row.result / s.cost * 100;
    table.proceeds += s.proceeds, table.cost += s.cost, table.result += row.result;
    table.rows.push_back(row);
  }
  // Differences under half a unit are ignored. With rows adding up to 480 and a realised gain of
  // 500, the adjustment is 20 and the result 500, so proceeds less cost no longer equals the
  // result.
  if (std::abs(realized - table.result) >= 0.5) {
    table.transferAdjustment = realized - table.result;
    table.result = realized;
  }
  return table;
}

}  // namespace corvena::engine
