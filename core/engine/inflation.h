// Returns against consumer-price inflation: the year-by-year comparison (inflation prorated to
// the months each year was measured, the latest rate standing in for years without one), the
// cumulative lines and the real purchasing power, and the inflation over any date range that
// turns a nominal return into a real one ("Anualizada − IPC", "G/P % − IPC").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/records.h"
#include "core/engine/analysis_figures.h"

namespace corvena::engine {

// The countries offered, with "es" standing in for any other.
inline constexpr const char* kInflationCountries[] = {"es", "ea", "us", "uk", "fr", "de", "it", "pt"};
std::string inflationCountry(std::string_view requested);

// ((1 + nominal ÷ 100) ÷ (1 + inflation ÷ 100) − 1) × 100.
double realReturn(double nominal, double inflation);

struct YearVsInflation {
  int year = 0;
  int months = 0;
  double ret = 0;               // percent
  double inflation = 0;         // percent, prorated to `months`
  bool estimated = false;       // no rate for this year: the latest one is used
  double cumulativeReturn = 0;  // percent, up to this year
  double cumulativeInflation = 0;
  double realPower = 0;  // real purchasing power up to this year
};
struct InflationComparison {
  std::vector<YearVsInflation> years;
  std::vector<int> estimatedYears;
  int latestRateYear = 0;
  int firstYear = 0;
  double cumulativeReturn = 0, cumulativeInflation = 0, realPower = 0;
  int yearsBeating = 0;   // years whose return beat their inflation
  double worthToday = 0;  // 100 invested in the first year, at the cumulative return
  double realWorth = 0;   // the same in euros of the first year
};
// None without year returns or without rates. `rates` ascending by year.
std::optional<InflationComparison> inflationComparison(const std::vector<YearReturn>& years,
                                                       const std::vector<InflationRate>& rates);

struct InflationOver {
  double annual = 0;      // percent per year; 0 without rates or without time
  double cumulative = 0;  // percent; 0 without rates
};
// Over [from, to] (dates): every calendar year touched contributes (1 + rate ÷ 100)^(its
// fraction inside the range), the latest rate for years without one.
InflationOver inflationOver(std::string_view from, std::string_view to, const std::vector<InflationRate>& rates);

// The summary's real returns: inflation from the first day of the series' first month to the
// reference date. None without rates.
struct RealReturns {
  InflationOver inflation;
  std::optional<double> realCagr;  // "Anualizada − IPC"
  double realGainPct = 0;          // "G/P % − IPC"
};
std::optional<RealReturns> realReturns(std::string_view firstYm, std::string_view refDate,
                                       const std::vector<InflationRate>& rates, const std::optional<double>& cagr,
                                       double gainTotalPct);

}  // namespace corvena::engine
