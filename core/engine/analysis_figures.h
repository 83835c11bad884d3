// The analysis screen's second layer of figures over the monthly value and net-contribution
// series: window slices, the headline change of a window, modified Dietz monthly returns, period
// returns from a start month, each wallet's window figures and share of the gain, year returns,
// the yield earned without contributing ("Ganado sin aportar") with its replay fallback, the gain
// composition and the closed-sales table. Drawdown and inflation are core/engine/drawdown.h and
// core/engine/inflation.h. Pure functions of the analytics figures; amounts in euros.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/portfolio_figures.h"
#include "core/engine/positions.h"
#include "core/engine/price_book.h"
#include "core/engine/recent_returns.h"
#include "core/engine/series.h"

namespace corvena::engine {

// One month of a value series with the net contributions up to its end.
struct ValuePoint {
  std::string ym;
  double value = 0;
  double cost = 0;
};
// The value points with the contribution of the same index (0 where `costs` is shorter).
std::vector<ValuePoint> valuePoints(const std::vector<MonthPoint>& values, const std::vector<MonthPoint>& costs);

// The windows of the analysis screen, "Todo" (the whole history) by default.
inline constexpr const char* kWindowAll = "Todo";
// Months of history a window looks at: "YTD" is the month number of `refDate`, so that it starts
// from the December point of the previous year. None for a text that is no window.
std::optional<int> windowMonths(std::string_view window, std::string_view refDate);

// The last months + 1 points of each series. The start figures are 0 when the whole history is
// kept.
struct WindowSlice {
  std::vector<MonthPoint> values;
  std::vector<MonthPoint> costs;
  bool wholeHistory = true;
  double startValue = 0, startCost = 0, endValue = 0, endCost = 0;
  bool costMatches() const { return values.size() == costs.size(); }
};
WindowSlice windowSlice(const std::vector<MonthPoint>& values, const std::vector<MonthPoint>& costs, int months);

// The change a window shows at the top: "1D" and "1S" from the recent returns (percentage over
// their base, none without one), the others from the slice (percentage over the start value,
// none without one or beyond ±500 %).
struct HeadlineChange {
  double flow = 0;
  double gain = 0;
  std::optional<double> pct;
};
HeadlineChange headlineChange(std::string_view window, const WindowSlice& slice, const RecentReturns& recent);

// r(i) = (V(i) − V(i − 1) − F) ÷ (V(i − 1) + F ÷ 2) with F = C(i) − C(i − 1); 0 when that
// denominator is ≤ 0. One return per point after the first (points without a month are skipped).
struct MonthlyReturn {
  std::string ym;
  double r = 0;  // fraction
};
std::vector<MonthlyReturn> dietzReturns(const std::vector<ValuePoint>& points);

// The month a window's period return starts from: the month before the first kept point when
// the window keeps the whole history, else the first kept point's month.
std::string periodStartMonth(const WindowSlice& slice);
// The points from the first whose month is ≥ `start`, with a zero point at `start` in front
// when that is the series' first point and it is later than `start`.
std::vector<ValuePoint> pointsFrom(const std::vector<ValuePoint>& points, std::string_view start);

struct PeriodFigures {
  double gain = 0;
  double pct = 0;
  double annual = 0;  // annualised from 12 monthly steps on, else the period percentage
  int months = 0;
};
// The period return of the points from `start` (pointsFrom); all zeros under two points.
PeriodFigures periodReturn(const std::vector<ValuePoint>& points, std::string_view start);

struct YearReturn {
  int year = 0;
  double ret = 0;  // percent
  int months = 0;
};
// The monthly returns compounded by calendar year, ascending.
std::vector<YearReturn> yearReturns(const std::vector<MonthlyReturn>& returns);

// ---- Wallets in the window -------------------------------------------------------------------
struct WalletWindowInput {
  std::string id, name, color;
  std::vector<ValuePoint> points;  // the wallet's own months
  double gainTotal = 0, gainTotalPct = 0;
  std::optional<double> cagr;
};
struct WalletShare {
  std::string id, name, color;
  double gainTotal = 0, gainTotalPct = 0;
  std::optional<double> cagr;
  double share = 0;  // of the total gain, percent; 0 when the total is 0
};
// Without a period start (the whole history) each wallet keeps its own figures; with one, its
// period return from that month replaces them. Largest gain first.
std::vector<WalletShare> walletShares(const std::vector<WalletWindowInput>& wallets,
                                      const std::optional<std::string>& periodStart, double totalGain);

// ---- Ganado sin aportar ----------------------------------------------------------------------
struct WalletYearGain {
  std::string id;
  double gain = 0;
};
struct YearGain {
  int year = 0;
  double gain = 0;
  bool partial = false;  // the last point lies in this year and is not December
  double cumulative = 0;
  std::vector<WalletYearGain> byWallet;  // |gain| ≥ 0.5 only, largest first
};
// Δvalue − Δcost of each consecutive pair of the points from `start`, by the later point's year.
// None when the points cannot be used (fewer than two).
std::optional<std::vector<YearGain>> yearGains(const std::vector<ValuePoint>& points, std::string_view start,
                                               const std::vector<WalletWindowInput>& wallets);

// The fallback without usable series: a replay of the transactions (all wallets', each with its
// factor) by calendar year from the first transaction's year to `refDate`'s: the value at the
// year's end − the value at its start − (buys − sales and capital returns) + dividends and
// interest, values at the closes on or before each date. Leading years with no gain are dropped.
struct FactoredTx {
  const Transaction* tx = nullptr;
  double factor = 1;
};
std::vector<YearGain> yearGainsByReplay(const std::vector<FactoredTx>& txs, const std::string& refDate,
                                        PriceBook& prices);

// ---- Tu dinero -------------------------------------------------------------------------------
struct GainComposition {
  double invested = 0, value = 0, gainTotal = 0, gainTotalPct = 0;
  double withdrawn = 0;                       // max(0, invested + gainTotal − value)
  double gain = 0, realized = 0, income = 0;  // the three parts of gainTotal
};
GainComposition gainComposition(const Totals& totals);

// ---- Ventas cerradas -------------------------------------------------------------------------
struct ClosedSaleRow {
  const ClosedSale* sale = nullptr;
  double result = 0;
  std::optional<double> pct;  // none when the cost is 0
};
struct ClosedSalesTable {
  std::vector<ClosedSaleRow> rows;
  double proceeds = 0, cost = 0, result = 0;  // the "Total" row
  // realized − Σ results when they differ by 0.5 or more; the total result then equals realized.
  std::optional<double> transferAdjustment;
};
ClosedSalesTable closedSalesTable(const std::vector<ClosedSale>& sales, double realized);

}  // namespace corvena::engine
