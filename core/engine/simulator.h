// The price simulator: hypothetical prices for the open positions at a future date. The date's
// distance in words, a common expected return turned into growth by mode (annual or for the
// whole period) with its equivalent in the other mode, each asset's variation and new weight,
// the summary tiles, the projection after the last real month, the summary with the totals'
// income, realised and invested, and the rules of the saved scenarios.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/engine/analysis_figures.h"

namespace corvena::engine {

// ---- The date --------------------------------------------------------------------------------
// The default scenario date: the same day next month (clamped to its last day).
std::string defaultScenarioDate(std::string_view today);
// Under 14 days in days; under 60 in weeks (days ÷ 7 rounded); under 365 in months (÷ 30
// rounded); else whole years and, when (days mod 365) ÷ 30 rounds above 0, that many months.
struct Duration {
  enum class Unit { Days, Weeks, Months, Years } unit = Unit::Days;
  int count = 0;
  int extraMonths = 0;  // with years only
  std::string text;     // Spanish: "3 semanas", "1 año y 2 meses"; "hoy mismo" at 0 days
};
Duration scenarioDuration(int days);

// ---- The common rate -------------------------------------------------------------------------
// "−" read as "-", "%" dropped, "," as "."; none unless a number above −100.
std::optional<double> parseRate(std::string_view text);
enum class RateMode { Annual, Total };  // "ann", "tot"
std::optional<RateMode> rateModeOf(std::string_view text);
// The growth (fraction) to a date `days` away: (1 + rate ÷ 100)^(max(1, days) ÷ 365.25) − 1 for
// an annual rate, rate ÷ 100 for a total one.
double rateGrowth(double rate, RateMode mode, int days);
// The growth as the other mode shows it, in percent: the period's growth for an annual rate, its
// annual equivalent ((1 + g)^(365.25 ÷ max(1, days)) − 1) for a total one.
double rateEquivalent(double growth, RateMode mode, int days);

// ---- Positions and summary -------------------------------------------------------------------
struct SimPosition {
  std::string ticker;
  double qty = 0;
  double last = 0;  // value ÷ qty
  double avg = 0;   // cost ÷ qty
};
struct SimAssetRow {
  std::string ticker;
  double last = 0;
  std::optional<double> simulated;  // only for the simulated assets
  std::optional<double> variation;  // (simulated ÷ last − 1) × 100
  double newWeight = 0;             // qty × price ÷ the simulated total × 100
};
struct SimSummary {
  double realValue = 0;
  double value = 0;  // Σ qty × (simulated, else last)
  double cost = 0;   // Σ qty × avg
  double gain = 0;   // value − cost
  std::optional<double> gainPct;
  std::optional<double> pace;  // ((value ÷ realValue)^(365.25 ÷ days) − 1) × 100 per year
  // With the totals' income, realised and invested: value − cost + income + realised, over invested.
  double totalGain = 0;
  std::optional<double> totalGainPct;
};
struct Simulation {
  std::vector<SimAssetRow> assets;
  SimSummary summary;
};
// `prices` maps tickers to simulated prices; `common` (growth fraction) prices every asset the
// map does not name. `days` from today to the scenario date.
Simulation simulate(const std::vector<SimPosition>& positions, const std::map<std::string, double>& prices,
                    const std::optional<double>& common, int days, const Totals& totals);

// The price factors the analytics request carries for a simulation: simulated ÷ current price
// for every simulated position with qty > 0 and value > 0.
std::map<std::string, double> simulationFactors(const std::vector<SimPosition>& positions,
                                                const std::map<std::string, double>& prices);

// Monthly points after the last real month up to the scenario date (at most 240): each at
// lastValue + (simValue − lastValue) × (days elapsed ÷ days to the date, within [0, 1]); month
// ends, the scenario date closing the list.
struct ProjectionPoint {
  std::string date;
  std::string ym;
  double value = 0;
};
std::vector<ProjectionPoint> projection(std::string_view lastYm, double lastValue, double simValue,
                                        std::string_view today, std::string_view date);

// ---- Scenarios -------------------------------------------------------------------------------
struct Scenario {
  std::string id;
  std::string name;
  std::map<std::string, double> prices;
  std::string date;
};
// A stored scenario: none when its prices or date are missing or unreadable.
std::optional<Scenario> scenarioOf(const Json& stored);
Json toJson(const Scenario& s);
// The scenario in force at start: none when unreadable or when its date has passed.
std::optional<Scenario> scenarioInForce(const Json& stored, std::string_view today);

// Saving under a name already in the list replaces that entry, keeping its id; any other name
// appends the entry with `newId`. Works on any list of {id, name, …} (scenarios and views alike).
Json saveNamed(const Json& list, Json entry, const std::string& newId);
// The list without the entry of that id.
Json removeById(const Json& list, const std::string& id);

}  // namespace corvena::engine
