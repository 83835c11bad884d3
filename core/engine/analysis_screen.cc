/*
 * Builds the analysis screen's answer in two steps: one call computes the figures for a window,
 * and toJson turns them into JSON with a helper for each larger block. The series are cut to the
 * window first; the monthly returns of that cut feed the year returns, which in turn feed the
 * inflation comparison. Period return, wallet shares and year gains read the full series instead,
 * from a start month taken from the cut. Real returns, gain composition and closed sales ignore
 * the window.
 */
#include "core/engine/analysis_screen.h"

#include "core/common/records_json.h"

namespace corvena::engine {
namespace {

Json periodJson(const PeriodFigures& p) {
  return Json{{"gain", num(p.gain)}, {"pct", num(p.pct)}, {"annual", num(p.annual)}, {"months", p.months}};
}

Json yearGainsJson(const std::vector<YearGain>& years) {
  Json out = Json::array();
  for (const auto& y : years) {
    Json byWallet = Json::array();
    for (const auto& w : y.byWallet) byWallet.push_back(Json{{"id", w.id}, {"gain", num(w.gain)}});
    out.push_back(Json{{"year", y.year},
                       {"gain", num(y.gain)},
                       {"partial", y.partial},
                       {"cumulative", num(y.cumulative)},
                       {"byWallet", std::move(byWallet)}});
  }
  return out;
}

Json drawdownJson(const Drawdown& d) {
  Json points = Json::array(), stretches = Json::array();
  for (const auto& p : d.points) points.push_back(Json{{"ym", p.ym}, {"dd", num(p.dd)}});
  for (const auto& s : d.peakStretches) stretches.push_back(Json{{"from", s.from}, {"to", s.to}, {"months", s.months}});
  return Json{{"points", std::move(points)},
              {"worst", num(d.worst)},
              {"trough", d.trough},
              {"peak", d.peak},
              {"recoveryMonths", d.recoveryMonths ? Json(*d.recoveryMonths) : Json(nullptr)},
              {"pending", d.pending},
              {"current", num(d.current)},
              {"atPeakNow", d.atPeakNow},
              {"noFall", d.noFall},
              {"peakStretches", std::move(stretches)}};
}

Json inflationJson(const InflationComparison& c) {
  Json years = Json::array();
  for (const auto& y : c.years) {
    years.push_back(Json{{"year", y.year},
                         {"months", y.months},
                         {"ret", num(y.ret)},
                         {"inflation", num(y.inflation)},
                         {"estimated", y.estimated},
                         {"cumulativeReturn", num(y.cumulativeReturn)},
                         {"cumulativeInflation", num(y.cumulativeInflation)},
                         {"realPower", num(y.realPower)}});
  }
  return Json{{"years", std::move(years)},
              {"estimatedYears", c.estimatedYears},
              {"latestRateYear", c.latestRateYear},
              {"firstYear", c.firstYear},
              {"cumulativeReturn", num(c.cumulativeReturn)},
              {"cumulativeInflation", num(c.cumulativeInflation)},
              {"realPower", num(c.realPower)},
              {"yearsBeating", c.yearsBeating},
              {"yearCount", c.years.size()},
              {"worthToday", num(c.worthToday)},
              {"realWorth", num(c.realWorth)}};
}

// The rows carry only what the table adds, in the order of the analytics answer's closedSales.
Json closedSalesJson(const ClosedSalesTable& t) {
  // With sale results adding up to 100 and a realized gain of 120, the total result is 120 and
  // transferAdjustment is 20.
  Json rows = Json::array();
  for (const auto& r : t.rows) rows.push_back(Json{{"result", num(r.result)}, {"pct", optNum(r.pct)}});
  return Json{{"rows", std::move(rows)},
              {"total", Json{{"proceeds", num(t.proceeds)}, {"cost", num(t.cost)}, {"result", num(t.result)}}},
              {"transferAdjustment", optNum(t.transferAdjustment)}};
}

}  // namespace

AnalysisFigures analysisFigures(const AnalysisInput& in, PriceBook& prices) {
  AnalysisFigures f;
  const Totals& totals = *in.totals;
  f.window = in.window;
  // 9999 months is more than 800 years, longer than a real series, so the fallback keeps the whole
  // history.
  f.months = windowMonths(in.window, in.refDate).value_or(9999);
  f.slice = windowSlice(in.patrimony, in.costs, f.months);
  f.windowActive = in.window != kWindowAll && f.slice.values.size() >= 2;
  f.headline = headlineChange(in.window, f.slice, totals.recent);

  const auto all = valuePoints(in.patrimony, in.costs);
  // A 12-month window over a longer series keeps 13 points, the first being the starting balance.
  // When the whole history is kept, say from 2023-03, the start is 2023-02 instead, and a zero
  // point there makes the first month's own gain count.
  const std::string start = periodStartMonth(f.slice);
  std::optional<std::string> periodStart;
  f.totalGain = totals.gainTotal;
  // valuePoints fills missing contributions with 0. If the costs stopped at 900, the next month
  // would look like a withdrawal of 900 and inflate the gain, so series of unequal length get no
  // period figures and keep the all-time gain.
  if (f.windowActive && in.patrimony.size() == in.costs.size()) {
    periodStart = start;
    f.period = periodReturn(all, start);
    f.totalGain = f.period->gain;
  }
  // Has to follow the block above: periodStart decides whether the wallets' gains cover the period
  // or all time, and totalGain must cover the same span for the shares to be comparable.
  f.wallets = walletShares(in.wallets, periodStart, f.totalGain);

  const auto windowPoints = valuePoints(f.slice.values, f.slice.costs);
  // 13 points give 12 returns, because the first point is only a base and no zero point is added
  // here.
  f.monthlyReturns = dietzReturns(windowPoints);
  f.yearReturns = yearReturns(f.monthlyReturns);
  std::optional<std::vector<YearGain>> gains;
  // When the whole history is kept, a single month is still enough, since the zero point in front
  // makes it two. If the lengths differ or yearGains answers none, the replay takes over; it gets
  // no start month, so it does not follow the window.
  if (in.patrimony.size() == in.costs.size()) gains = yearGains(all, start, in.wallets);
  if (gains) {
    f.yearGains = std::move(*gains);
  } else {
    f.yearGains = yearGainsByReplay(in.txs, in.refDate, prices);
    f.yearGainsByReplay = true;
  }
  if (f.slice.costMatches()) f.drawdown = drawdown(windowPoints);
  if (f.slice.values.size() >= 2) f.inflation = inflationComparison(f.yearReturns, in.rates);
  // Calling front() on an empty vector is undefined, hence the check. The span starts at the first
  // month of the full series, not of the slice.
  if (!in.patrimony.empty()) {
    f.real = realReturns(in.patrimony.front().ym, in.refDate, in.rates, totals.cagr, totals.gainTotalPct);
  }
  f.composition = gainComposition(totals);
  f.closedSales = closedSalesTable(*in.closedSales, totals.realized);
  return f;
}

Json toJson(const AnalysisFigures& f) {
  Json wallets = Json::array();
  for (const auto& w : f.wallets) {
    wallets.push_back(Json{{"id", w.id},
                           {"name", w.name},
                           {"color", w.color},
                           {"gainTotal", num(w.gainTotal)},
                           {"gainTotalPct", num(w.gainTotalPct)},
                           {"cagr", optNum(w.cagr)},
                           {"share", num(w.share)}});
  }
  Json monthly = Json::array(), years = Json::array();
  // r is a fraction and ret below is a percentage: a 2 % gain is 0.02 here and 2 there.
  for (const auto& r : f.monthlyReturns) monthly.push_back(Json{{"ym", r.ym}, {"r", num(r.r)}});
  for (const auto& y : f.yearReturns)
    years.push_back(Json{{"year", y.year}, {"ret", num(y.ret)}, {"months", y.months}});
  Json real = nullptr;
  if (f.real) {
    real = Json{{"annualInflation", num(f.real->inflation.annual)},
                {"cumulativeInflation", num(f.real->inflation.cumulative)},
                {"realCagr", optNum(f.real->realCagr)},
                {"realGainPct", num(f.real->realGainPct)}};
  }
  const GainComposition& c = f.composition;
  // windowActive and wholeHistory can both be true: a 12-month window over an 8-month history is
  // active yet cuts nothing.
  return Json{{"window", f.window},
              {"months", f.months},
              {"windowActive", f.windowActive},
              {"wholeHistory", f.slice.wholeHistory},
              {"valueSeries", monthPointsJson(f.slice.values)},
              {"costSeries", monthPointsJson(f.slice.costs)},
              {"headline",
               Json{{"flow", num(f.headline.flow)}, {"gain", num(f.headline.gain)}, {"pct", optNum(f.headline.pct)}}},
              {"period", f.period ? periodJson(*f.period) : Json(nullptr)},
              {"totalGain", num(f.totalGain)},
              {"wallets", std::move(wallets)},
              {"monthlyReturns", std::move(monthly)},
              {"yearReturns", std::move(years)},
              {"yearGains", yearGainsJson(f.yearGains)},
              {"yearGainsByReplay", f.yearGainsByReplay},
              {"drawdown", f.drawdown ? drawdownJson(*f.drawdown) : Json(nullptr)},
              {"inflation", f.inflation ? inflationJson(*f.inflation) : Json(nullptr)},
              {"real", std::move(real)},
              {"composition", Json{{"invested", num(c.invested)},
                                   {"value", num(c.value)},
                                   {"gainTotal", num(c.gainTotal)},
                                   {"gainTotalPct", num(c.gainTotalPct)},
                                   {"withdrawn", num(c.withdrawn)},
                                   {"gain", num(c.gain)},
                                   {"realized", num(c.realized)},
                                   {"income", num(c.income)}}},
              {"closedSales", closedSalesJson(f.closedSales)}};
}

}  // namespace corvena::engine
