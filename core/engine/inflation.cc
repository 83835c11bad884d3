/*
 * Sets investment returns against yearly price inflation by compounding growth factors rather than
 * adding percentages. Both main calculations load the rates into a RateTable, which answers for a
 * missing year with the latest rate it has. inflationComparison walks the measured years and
 * carries running products from row to row, while inflationOver works on days between two dates
 * and feeds realReturns.
 */
#include "core/engine/inflation.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/common/dates.h"

namespace corvena::engine {
namespace {

// Year → rate, and the latest year that has one.
struct RateTable {
  std::map<int, double> byYear;
  int latest = 0;
  explicit RateTable(const std::vector<InflationRate>& rates) {
    // If a year appears twice, its last rate wins.
    for (const auto& r : rates) byYear[r.year] = r.rate;
    if (!byYear.empty()) latest = byYear.rbegin()->first;
  }
  bool empty() const { return byYear.empty(); }
  bool has(int year) const { return byYear.count(year) > 0; }
  // Callers check empty() first, because with no rates the fallback lookup throws.
  double at(int year) const {
    auto it = byYear.find(year);
    return it != byYear.end() ? it->second : byYear.at(latest);
  }
};

}  // namespace

std::string inflationCountry(std::string_view requested) {
  for (const char* c : kInflationCountries) {
    if (requested == c) return c;
  }
  return "es";
}

// A nominal 10 with inflation of 4 gives 1.10 / 1.04, about 5.77 rather than 6.
double realReturn(double nominal, double inflation) { return ((1 + nominal / 100) / (1 + inflation / 100) - 1) * 100; }

// Years must come oldest first: the first entry sets firstYear and the running products follow the
// order given.
std::optional<InflationComparison> inflationComparison(const std::vector<YearReturn>& years,
                                                       const std::vector<InflationRate>& rates) {
  RateTable table(rates);
  if (years.empty() || table.empty()) return std::nullopt;
  InflationComparison c;
  c.firstYear = years.front().year;
  c.latestRateYear = table.latest;
  double growth = 1, prices = 1;
  for (const auto& y : years) {
    YearVsInflation row;
    row.year = y.year, row.months = y.months, row.ret = y.ret;
    row.estimated = !table.has(y.year);
    if (row.estimated) c.estimatedYears.push_back(y.year);
    // The yearly rate is scaled by exponent, so 3 percent over 6 months is 1.03^0.5, about 1.49
    // percent. The return is used as it comes, already covering those months.
    row.inflation = (std::pow(1 + table.at(y.year) / 100, y.months / 12.0) - 1) * 100;
    // Factors multiply: a gain of 10 followed by a loss of 10 leaves 0.99, a cumulative return of
    // -1.
    growth *= 1 + row.ret / 100;
    prices *= 1 + row.inflation / 100;
    row.cumulativeReturn = (growth - 1) * 100;
    row.cumulativeInflation = (prices - 1) * 100;
    row.realPower = realReturn(row.cumulativeReturn, row.cumulativeInflation);
    if (row.ret > row.inflation) ++c.yearsBeating;
    c.years.push_back(row);
  }
  c.cumulativeReturn = c.years.back().cumulativeReturn;
  c.cumulativeInflation = c.years.back().cumulativeInflation;
  c.realPower = c.years.back().realPower;
  c.worthToday = 100 * (1 + c.cumulativeReturn / 100);
  c.realWorth = 100 * (1 + c.realPower / 100);
  return c;
}

// From 2023-07-01 to 2024-07-01, with rates of 3 and 2, the factor is 1.03^(184/365) ×
// 1.02^(182/366), about 2.51 percent. An unreadable date gives zeros, as does an end that is not
// after the start.
InflationOver inflationOver(std::string_view from, std::string_view to, const std::vector<InflationRate>& rates) {
  InflationOver out;
  RateTable table(rates);
  auto s = parseDate(from), e = parseDate(to);
  if (table.empty() || !s || !e) return out;
  const int64_t sd = daysFromCivil(*s), ed = daysFromCivil(*e);
  double factor = 1;
  if (ed > sd) {
    for (int year = s->y; year <= e->y; ++year) {
      const int64_t ys = daysFromCivil(Ymd{year, 1, 1}), ye = daysFromCivil(Ymd{year + 1, 1, 1});
      const double inside = static_cast<double>(std::min(ed, ye) - std::max(sd, ys));
      // The end day itself adds no time, so a range ending on 1 January gets nothing from that new
      // year.
      if (inside > 0) factor *= std::pow(1 + table.at(year) / 100, inside / static_cast<double>(ye - ys));
    }
  }
  const double years = static_cast<double>(ed - sd) / 365.25;
  out.cumulative = (factor - 1) * 100;
  out.annual = years > 0 ? (std::pow(factor, 1 / years) - 1) * 100 : 0;
  return out;
}

std::optional<RealReturns> realReturns(std::string_view firstYm, std::string_view refDate,
                                       const std::vector<InflationRate>& rates, const std::optional<double>& cagr,
                                       double gainTotalPct) {
  if (rates.empty() || firstYm.size() < 7) return std::nullopt;
  RealReturns r;
  r.inflation = inflationOver(std::string(firstYm.substr(0, 7)) + "-01", refDate, rates);
  // Each figure is deflated over its own span: the yearly return by annual inflation, the total
  // gain by cumulative inflation.
  if (cagr) r.realCagr = realReturn(*cagr, r.inflation.annual);
  r.realGainPct = realReturn(gainTotalPct, r.inflation.cumulative);
  return r;
}

}  // namespace corvena::engine
