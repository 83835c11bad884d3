// The analysis screen's figures over value and contribution series: windows, modified Dietz
// returns, period returns and their annualisation, year returns and year gains, drawdown,
// inflation and real returns, the gain composition and the closed-sales table.
#include "core/engine/analysis_figures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/analysis_screen.h"
#include "core/engine/drawdown.h"
#include "core/engine/inflation.h"
#include "core/engine/months.h"
#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::bookOf;
using testing_support::tx;

// Month points from `firstYm` on, one per value, each with its contribution.
std::vector<ValuePoint> pointsOf(const std::string& firstYm, const std::vector<double>& values,
                                 const std::vector<double>& costs) {
  std::vector<ValuePoint> out;
  std::string ym = firstYm;
  // The month moves with the index and rolls over the year end; costs must hold at least as many
  // entries as values.
  for (size_t i = 0; i < values.size(); ++i, ym = shiftMonth(ym, 1)) out.push_back({ym, values[i], costs[i]});
  return out;
}
// A constant contribution means no flows after the first point, so every later change in value
// counts as gain.
std::vector<ValuePoint> flatCost(const std::string& firstYm, const std::vector<double>& values, double cost) {
  return pointsOf(firstYm, values, std::vector<double>(values.size(), cost));
}
// Splits value points into the two parallel series that windowSlice and AnalysisInput take: the
// contributions when costs is true, the values otherwise.
std::vector<MonthPoint> monthPoints(const std::vector<ValuePoint>& pts, bool costs) {
  std::vector<MonthPoint> out;
  for (const auto& p : pts) out.push_back(MonthPoint{p.ym, "", costs ? p.cost : p.value, 0});
  return out;
}

// With flow = c1 − c0, the return is (v1 − v0 − flow) ÷ (v0 + flow ÷ 2). The first case has a flow
// of 200, so 200 − 200 leaves 0 over a base of 1100. The last has a flow of −300, so its base is
// 100 − 150 = −50 and the return is set to 0.
TEST(DietzReturns, TakeTheMonthsFlowOutOverHalfOfItInTheBase) {
  struct Case {
    double v0, c0, v1, c1, r;
  } cases[] = {
      {1000, 1000, 1200, 1200, 0},    // a deposit equal to the month's rise in value
      {1000, 1000, 1100, 1000, 0.1},  // no flow
      {1000, 1000, 900, 800, 0.0},    // a withdrawal of 200 and a fall of 100: 100 ÷ 900
      {0, 0, 0, 0, 0},                // nothing held: the denominator is 0
      {100, 100, 50, -200, 0},        // the withdrawal takes the base below 0
  };
  // Replaces the 0.0 in the table with the exact fraction, about 0.111, since a rounded literal
  // would miss the 1e-12 tolerance.
  cases[2].r = (900.0 - 1000 + 200) / (1000 - 100);
  for (const auto& c : cases) {
    auto r = dietzReturns({{"2024-01", c.v0, c.c0}, {"2024-02", c.v1, c.c1}});
    // Two points give one return, dated by the later month; the first point is just a base.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ym, "2024-02");
    EXPECT_NEAR(r[0].r, c.r, 1e-12) << c.v0 << " → " << c.v1;
  }
}

TEST(Windows, MonthsPerWindowAndSlices) {
  // The year to date counts the months begun so far, so 20 April gives 4. A window of a week still
  // takes one month of the monthly series, and an unknown name gives no value.
  EXPECT_EQ(windowMonths("YTD", "2024-04-20"), 4);
  EXPECT_EQ(windowMonths("1S", "2024-04-20"), 1);
  EXPECT_EQ(windowMonths("5A", "2024-04-20"), 60);
  EXPECT_EQ(windowMonths("Todo", "2024-04-20"), 9999);
  EXPECT_FALSE(windowMonths("7A", "2024-04-20"));

  auto pts = flatCost("2024-01", {1000, 1100, 1210}, 1000);
  // Six months over three: the whole history, from zero.
  WindowSlice whole = windowSlice(monthPoints(pts, false), monthPoints(pts, true), 6);
  EXPECT_TRUE(whole.wholeHistory);
  EXPECT_EQ(whole.startValue, 0);
  EXPECT_EQ(whole.startCost, 0);
  EXPECT_EQ(whole.endValue, 1210);
  // A whole history starts one month before its first point, where value and cost are both 0, so
  // the first deposit counts as a flow.
  EXPECT_EQ(periodStartMonth(whole), "2023-12");
  PeriodFigures f = periodReturn(pts, periodStartMonth(whole));
  EXPECT_EQ(f.months, 3);  // from the zero point of December
  // The step from zero adds nothing, as 1000 arrives and 1000 is there: (1000 − 0 − 1000) ÷ 500 =
  // 0. The other two steps chain to 1.1 × 1.1 − 1 = 21 %.
  EXPECT_NEAR(f.pct, 21, 1e-9);
  EXPECT_NEAR(f.gain, 210, 1e-9);

  // One month keeps two points and starts at the first kept one.
  WindowSlice last = windowSlice(monthPoints(pts, false), monthPoints(pts, true), 1);
  EXPECT_FALSE(last.wholeHistory);
  EXPECT_EQ(last.startValue, 1100);
  EXPECT_EQ(periodStartMonth(last), "2024-02");
  // February to March is one step, 1210 ÷ 1100.
  EXPECT_NEAR(periodReturn(pts, "2024-02").pct, 10, 1e-9);
  EXPECT_EQ(periodReturn(pts, "2024-03").months, 0);  // one point: all zeros
}

TEST(Windows, HeadlineChangeFromRecentReturnsOrFromTheSlice) {
  RecentReturns recent;
  recent.d = {5, 1000, -2};
  recent.w = {7, 0, 0};
  auto pts = pointsOf("2024-01", {900, 1000, 1500}, {900, 1000, 1200});
  WindowSlice slice = windowSlice(monthPoints(pts, false), monthPoints(pts, true), 1);
  HeadlineChange d = headlineChange("1D", slice, recent);
  EXPECT_EQ(d.gain, 5);
  EXPECT_EQ(d.flow, -2);
  // The percentage is 5 ÷ 1000, already in percent units, so 0.5 means half a percent.
  EXPECT_NEAR(*d.pct, 0.5, 1e-12);
  EXPECT_FALSE(headlineChange("1S", slice, recent).pct);  // no base
  HeadlineChange m = headlineChange("1M", slice, recent);
  EXPECT_EQ(m.flow, 200);
  EXPECT_EQ(m.gain, 300);
  // From February to March the value rises 500, of which 200 was deposited. The gain of 300 is
  // divided by the start value of 1000, not by the Dietz base of 1100, which would give about 27
  // %.
  EXPECT_NEAR(*m.pct, 30, 1e-12);
  // A start value tiny next to the change shows no percentage.
  auto jump = pointsOf("2024-01", {5, 10, 1000}, {0, 0, 0});
  // The value goes from 10 to 1000 with no contribution, which would read as 9900 %.
  EXPECT_FALSE(headlineChange("1M", windowSlice(monthPoints(jump, false), monthPoints(jump, true), 1), recent).pct);
}

TEST(PeriodReturn, AnnualisesOnlyFromTwelveSteps) {
  std::vector<double> values;
  for (int i = 0; i <= 18; ++i) values.push_back(1000 * std::pow(1.01, i));
  auto pts = flatCost("2022-01", values, 1000);
  // Twelve points make eleven steps, one short of a year, so the annual figure below must stay
  // equal to the plain return.
  std::vector<ValuePoint> eleven(pts.begin(), pts.begin() + 12);
  PeriodFigures f11 = periodReturn(eleven, "2022-01");
  EXPECT_EQ(f11.months, 11);
  EXPECT_NEAR(f11.pct, (std::pow(1.01, 11) - 1) * 100, 1e-9);
  EXPECT_EQ(f11.annual, f11.pct);
  PeriodFigures f18 = periodReturn(pts, "2022-01");
  EXPECT_EQ(f18.months, 18);
  // Eighteen steps are scaled by the power 12 ÷ 18, which brings 1.01^18 back to 1.01^12.
  EXPECT_NEAR(f18.annual, (std::pow(1.01, 12) - 1) * 100, 1e-9);
}

TEST(YearFigures, ReturnsAndGainsByCalendarYearWithThePartialLastYear) {
  // Nov 2023 – Mar 2024: +10 % in December, 200 deposited in February.
  auto pts = pointsOf("2023-11", {1000, 1100, 1100, 1300, 1320}, {1000, 1000, 1000, 1200, 1200});
  auto years = yearReturns(dietzReturns(pts));
  ASSERT_EQ(years.size(), 2u);
  EXPECT_EQ(years[0].year, 2023);
  // November is the first point and has no return of its own, so December is the one month counted
  // for 2023.
  EXPECT_EQ(years[0].months, 1);
  EXPECT_NEAR(years[0].ret, 10, 1e-9);
  EXPECT_EQ(years[1].months, 3);

  // The two wallets add up to the total series month by month, for example 700 + 600 = 1300 in
  // February, so their yearly gains must add up to the total's as well.
  WalletWindowInput a{"a", "A", "#1", flatCost("2023-11", {600, 700, 700, 700, 710}, 600), 0, 0, std::nullopt};
  WalletWindowInput b{"b", "B", "#2",        pointsOf("2023-11", {400, 400, 400, 600, 610}, {400, 400, 400, 600, 600}),
                      0,   0,   std::nullopt};
  auto gains = yearGains(pts, "2023-11", {a, b});
  ASSERT_TRUE(gains);
  ASSERT_EQ(gains->size(), 2u);
  EXPECT_EQ((*gains)[0].year, 2023);
  EXPECT_NEAR((*gains)[0].gain, 100, 1e-9);
  // The year starts in November but reaches its December, so it is not partial; what counts is
  // where a year ends.
  EXPECT_FALSE((*gains)[0].partial);
  ASSERT_EQ((*gains)[0].byWallet.size(), 1u);  // b gained nothing in 2023
  EXPECT_EQ((*gains)[0].byWallet[0].id, "a");
  // The value goes from 1100 to 1320, and the 200 deposited in February is taken out.
  EXPECT_NEAR((*gains)[1].gain, 20, 1e-9);
  EXPECT_TRUE((*gains)[1].partial);  // ends in March
  EXPECT_NEAR((*gains)[1].cumulative, 120, 1e-9);
  ASSERT_EQ((*gains)[1].byWallet.size(), 2u);
  EXPECT_EQ((*gains)[1].byWallet[0].id, "a");  // 10 each; the larger first, ties in order

  // A single point has nothing to be compared with, so there is no answer rather than a list of
  // zeros.
  EXPECT_FALSE(yearGains({pts[0]}, "2023-11", {}));
}

// Each year's gain is the end value less the start value and the purchases, plus sales and income.
// The end value takes the latest price on or before the date, such as that of 30 December for the
// end of 2022.
TEST(YearFigures, ReplayFallbackValuesHoldingsAtYearEnds) {
  std::map<std::string, std::vector<PriceRow>> prices = {
      {"AAA", {{"2022-06-01", 10, {}}, {"2022-12-30", 12, {}}, {"2023-12-29", 15, {}}, {"2024-03-01", 14, {}}}}};
  PriceBook book = bookOf(prices);
  std::vector<Transaction> txs = {
      tx("w", "2022-06-01", "Compra", "AAA", 10, 10, 0, 100), tx("w", "2023-05-01", "Dividendo", "AAA", 0, 0, 0, 5),
      tx("w", "2023-07-01", "Venta", "AAA", 5, 13, 0, 65), tx("w", "2024-02-01", "Split", "AAA", 2, 0, 0, 0)};
  std::vector<FactoredTx> in;
  // The entries point into txs, so the loop must bind by reference and txs must stay unchanged
  // while they are in use.
  for (const auto& t : txs) in.push_back({&t, 1});
  auto years = yearGainsByReplay(in, "2024-03-15", book);
  ASSERT_EQ(years.size(), 3u);
  EXPECT_NEAR(years[0].gain, 120 - 0 - 100, 1e-9);      // 10 × 12 at the end of 2022
  EXPECT_NEAR(years[1].gain, 75 - 120 + 65 + 5, 1e-9);  // 5 × 15, the sale back out, the dividend
  // The split multiplies the 5 units left by 2 and moves no money.
  EXPECT_NEAR(years[2].gain, 140 - 75, 1e-9);           // 10 after the split × 14
  EXPECT_TRUE(years[2].partial);
  EXPECT_NEAR(years[2].cumulative, 20 + 25 + 65, 1e-9);
}

TEST(Drawdown, FiguresOfAFallPendingRecoveredOrNone) {
  // Only rose for seven months: no fall, at the peak, one stretch at the peak.
  auto rising = flatCost("2024-01", {100, 101, 102, 103, 104, 105, 106}, 100);
  auto up = drawdown(rising);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->worst, 0);
  EXPECT_FALSE(up->recoveryMonths);
  EXPECT_FALSE(up->pending);
  EXPECT_TRUE(up->atPeakNow);
  // A series that never fell is told apart from one that fell and recovered, though both stand at
  // their peak now.
  EXPECT_TRUE(up->noFall);
  ASSERT_EQ(up->peakStretches.size(), 1u);
  EXPECT_EQ(up->peakStretches[0].from, "2024-01");
  EXPECT_EQ(up->peakStretches[0].months, 7);

  // Down 10 % from the peak three months ago and still below it.
  auto down = drawdown(flatCost("2024-01", {1000, 1100, 990, 1000, 1050}, 1000));
  ASSERT_TRUE(down);
  EXPECT_NEAR(down->worst, -10, 1e-9);
  EXPECT_EQ(down->trough, "2024-03");
  EXPECT_EQ(down->peak, "2024-02");
  EXPECT_TRUE(down->pending);
  EXPECT_FALSE(down->recoveryMonths);
  // The present distance is measured from the same peak of 1100, about −4.5 %, while the worst
  // stays at the trough's −10 %.
  EXPECT_NEAR(down->current, (1050.0 / 1100 - 1) * 100, 1e-9);
  EXPECT_FALSE(down->atPeakNow);
  // January and February each set a peak, but two months are not listed as a stretch, unlike the
  // seven above.
  EXPECT_TRUE(down->peakStretches.empty());

  // A deposit during the fall does not hide it; back at the peak two months after the trough.
  auto back = drawdown(pointsOf("2024-01", {1000, 800, 1800, 2250}, {1000, 1000, 2000, 2000}));
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->worst, -20, 1e-9);
  // The fall is followed on chained returns: 0.8 in February, still 0.8 in March when the 1000
  // deposited is taken out, then 0.8 × 2250 ÷ 1800 = 1 in April. The raw value passes its old peak
  // in March, a month too early.
  EXPECT_EQ(back->recoveryMonths, 2);
  EXPECT_FALSE(back->pending);

  // One point has no return, so there is no drawdown to describe.
  EXPECT_FALSE(drawdown(flatCost("2024-01", {100}, 100)));
}

TEST(Inflation, RealReturnsOfTheExamples) {
  // Real returns divide the growth factors instead of subtracting the rates: 1.21 ÷ 1.10 gives 10
  // %, not 11 %.
  EXPECT_NEAR(realReturn(21, 10), 10, 1e-9);
  EXPECT_NEAR(realReturn(6, 4), 1.923, 1e-3);
  // A whole calendar year at 10 %.
  std::vector<InflationRate> rates = {{"es", 2022, 5}, {"es", 2023, 10}};
  InflationOver year = inflationOver("2023-01-01", "2024-01-01", rates);
  EXPECT_NEAR(year.cumulative, 10, 1e-9);
  // A year counts as 365.25 days when annualising, so the 365 days of 2023 give slightly more than
  // 10 %, about 10.007 %.
  EXPECT_NEAR(year.annual, (std::pow(1.1, 365.25 / 365) - 1) * 100, 1e-9);
  // Half of 2022 and the first half of 2024, which has no rate: the latest (2023) fills it.
  InflationOver span = inflationOver("2022-07-02", "2024-07-01", rates);
  // Each year's rate is raised to its share of days, with the end date left out: 183 of 365 in
  // 2022, all of 2023, and 182 of 366 in the leap year 2024.
  double expected = std::pow(1.05, 183.0 / 365) * 1.1 * std::pow(1.1, 182.0 / 366);
  EXPECT_NEAR(span.cumulative, (expected - 1) * 100, 1e-9);
  EXPECT_EQ(inflationOver("2024-01-01", "2024-01-01", rates).cumulative, 0);
  EXPECT_EQ(inflationOver("2023-01-01", "2024-01-01", {}).annual, 0);

  // The start month counts from its first day, so this spans the same year as above. The total
  // gain of 21 is set against the cumulative inflation and the yearly 6 against the annual one.
  auto real = realReturns("2023-01", "2024-01-01", rates, 6.0, 21);
  ASSERT_TRUE(real);
  EXPECT_NEAR(real->realGainPct, realReturn(21, 10), 1e-9);
  EXPECT_NEAR(*real->realCagr, realReturn(6, year.annual), 1e-9);
  // Without rates there is no real return at all, whereas inflationOver answers zeros.
  EXPECT_FALSE(realReturns("2023-01", "2024-01-01", {}, 6.0, 21));
}

TEST(Inflation, YearByYearComparisonProratesAndFillsMissingYears) {
  std::vector<InflationRate> rates = {{"es", 2022, 8}, {"es", 2023, 4}};
  // Each row is a year, its return in percent and the months it covers; the inflation is cut down
  // to those months, so six months of 8 % give about 3.92 %.
  std::vector<YearReturn> years = {{2022, 10, 6}, {2023, 2, 12}, {2024, 5, 3}};
  auto c = inflationComparison(years, rates);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->years.size(), 3u);
  EXPECT_NEAR(c->years[0].inflation, (std::pow(1.08, 0.5) - 1) * 100, 1e-9);
  EXPECT_NEAR(c->years[1].inflation, 4, 1e-9);
  EXPECT_TRUE(c->years[2].estimated);
  EXPECT_NEAR(c->years[2].inflation, (std::pow(1.04, 0.25) - 1) * 100, 1e-9);
  EXPECT_EQ(c->estimatedYears, std::vector<int>{2024});
  EXPECT_EQ(c->latestRateYear, 2023);
  EXPECT_EQ(c->firstYear, 2022);
  // 2022 wins with 10 against about 3.92, and 2024 with 5 against about 0.99.
  EXPECT_EQ(c->yearsBeating, 2);  // 2023 lost to its 4 %
  const double cumReturn = (1.10 * 1.02 * 1.05 - 1) * 100;
  EXPECT_NEAR(c->cumulativeReturn, cumReturn, 1e-9);
  EXPECT_NEAR(c->realPower, realReturn(cumReturn, c->cumulativeInflation), 1e-9);
  // The worth today is that of an initial 100 before inflation, here 117.81; realPower carries the
  // deflated figure.
  EXPECT_NEAR(c->worthToday, 100 + cumReturn, 1e-9);
  EXPECT_FALSE(inflationComparison(years, {}));
  EXPECT_FALSE(inflationComparison({}, rates));
  EXPECT_EQ(inflationCountry("pt"), "pt");
  // A country without rates of its own falls back to Spain's.
  EXPECT_EQ(inflationCountry("mx"), "es");
}

TEST(TuDinero, WithdrawnAndTheClosedSalesAdjustment) {
  Totals t;
  t.invested = 10000, t.value = 12000, t.gainTotal = 3000, t.gain = 1500, t.realized = 1000, t.income = 500;
  GainComposition c = gainComposition(t);
  // What was withdrawn is the part of invested plus gain that is no longer in the value: 10000 +
  // 3000 − 12000. With the gain of −500 below, the same sum is −2500 and is held at 0.
  EXPECT_EQ(c.withdrawn, 1000);
  EXPECT_EQ(c.gain + c.realized + c.income, c.gainTotal);
  t.gainTotal = -500;
  EXPECT_EQ(gainComposition(t).withdrawn, 0);

  std::vector<ClosedSale> sales(2);
  sales[0].proceeds = 150, sales[0].cost = 100;
  sales[1].proceeds = 80, sales[1].cost = 0;
  ClosedSalesTable exact = closedSalesTable(sales, 130.3);
  EXPECT_FALSE(exact.transferAdjustment);  // within half a euro
  // The rows add up to 50 + 80 = 130, and a difference too small to adjust leaves that sum as the
  // result, not the 130.3 passed in.
  EXPECT_EQ(exact.result, 130);
  EXPECT_NEAR(*exact.rows[0].pct, 50, 1e-12);
  // A sale with no cost has no base for a percentage.
  EXPECT_FALSE(exact.rows[1].pct);
  ClosedSalesTable moved = closedSalesTable(sales, 100);
  // The adjustment is the given total less the rows' sum, 100 − 130. It corrects the result and
  // leaves the proceeds at 150 + 80.
  EXPECT_EQ(moved.transferAdjustment, -30);
  EXPECT_EQ(moved.result, 100);
  EXPECT_EQ(moved.proceeds, 230);
}

TEST(AnalysisScreen, WalletsInAWindowAreMeasuredFromItsStartAndRankedByGain) {
  auto total = pointsOf("2024-01", {1000, 1500, 1650}, {1000, 1500, 1500});
  WalletWindowInput a{"a", "A", "#1", flatCost("2024-01", {1000, 1000, 1100}, 1000), 900, 90, 12.0};
  WalletWindowInput b{"b", "B", "#2", pointsOf("2024-02", {500, 550}, {500, 500}), -50, -10, -3.0};
  Totals totals;
  totals.gainTotal = 850;
  std::vector<ClosedSale> none;
  AnalysisInput in;
  in.window = "1M";
  in.refDate = "2024-03-20";
  in.patrimony = monthPoints(total, false);
  in.costs = monthPoints(total, true);
  // Given in the wrong order on purpose, so the ranking has to move a to the front.
  in.wallets = {b, a};
  // The input holds addresses, so totals and none must outlive it, and the change to totals
  // further down reaches the next call without being set again.
  in.totals = &totals;
  in.closedSales = &none;
  std::map<std::string, std::vector<PriceRow>> noPrices;
  PriceBook book = bookOf(noPrices);

  AnalysisFigures month = analysisFigures(in, book);
  ASSERT_TRUE(month.windowActive);
  ASSERT_TRUE(month.period);
  EXPECT_NEAR(month.period->gain, 150, 1e-9);
  EXPECT_NEAR(month.totalGain, 150, 1e-9);
  ASSERT_EQ(month.wallets.size(), 2u);
  EXPECT_EQ(month.wallets[0].id, "a");  // 100 before b's 50
  EXPECT_NEAR(month.wallets[0].share, 100.0 / 150 * 100, 1e-9);
  // In the window b goes from 500 to 550. One step is not annualised, so its rate is the plain 10
  // %, and the −3 it came with is set aside.
  EXPECT_NEAR(*month.wallets[1].cagr, 10, 1e-9);

  in.window = kWindowAll;
  AnalysisFigures all = analysisFigures(in, book);
  EXPECT_FALSE(all.period);
  EXPECT_EQ(all.wallets[0].gainTotal, 900);  // their own figures
  // Shares are taken of the overall gain of 850, so a losing wallet gets a negative one, about
  // −5.9 %.
  EXPECT_NEAR(all.wallets[1].share, -50.0 / 850 * 100, 1e-9);
  EXPECT_FALSE(all.yearGainsByReplay);
  ASSERT_EQ(all.yearGains.size(), 1u);
  EXPECT_NEAR(all.yearGains[0].gain, 150, 1e-9);  // from the zero point of December

  totals.gainTotal = 0;
  // With no overall gain the shares are 0 instead of a division by zero.
  for (const auto& w : analysisFigures(in, book).wallets) EXPECT_EQ(w.share, 0);
}

}  // namespace
}  // namespace corvena::engine
