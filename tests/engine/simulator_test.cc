// The benchmark replay and the price simulator: the index bought with the user's own
// contributions, the scenario's date, growth and summary, the projection and the saved lists.
#include "core/engine/simulator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/benchmark_replay.h"
#include "core/engine/months.h"

namespace corvena::engine {
namespace {

// Builds one point for each value in consecutive months from first, with an empty label and zero
// cost. shiftMonth carries the run across a year's end.
std::vector<MonthPoint> months(const std::string& first, const std::vector<double>& values) {
  std::vector<MonthPoint> out;
  std::string ym = first;
  for (double v : values) {
    out.push_back(MonthPoint{ym, "", v, 0});
    ym = shiftMonth(ym, 1);
  }
  return out;
}

TEST(BenchmarkReplay, ContributionsIntoFlatPricesLoseToAnIndexRisingOnePercentAMonth) {
  auto values = months("2024-01", {1000, 2000, 3000, 4000});
  std::vector<PriceRow> rows;
  double close = 100;
  for (const auto& m : values) {
    rows.push_back(PriceRow{monthEnd(m.ym), close, {}});
    // The first close stays at 100 and the later ones are 101, 102.01 and 103.0301, one at each
    // month's end.
    close *= 1.01;
  }
  // The same points serve as values and as running contributions. The portfolio is thus worth
  // exactly what was put in, and its return is 0 in each month.
  auto replay = benchmarkReplay(values, values, rows);
  ASSERT_TRUE(replay);
  ASSERT_EQ(replay->points.size(), 4u);
  EXPECT_NEAR(*replay->points[0].index, 0, 1e-9);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(*replay->points[i].portfolio, 0, 1e-9);
    EXPECT_GT(*replay->points[i].index, *replay->points[i].portfolio);
  }
  // 10 units at 100, then 1,000 at each close: the units' worth over the 4,000 put in.
  const double units = 10 + 1000 / 101.0 + 1000 / (101 * 1.01) + 1000 / (101 * 1.0201);
  // The units come to about 39.41, worth about 4,060.40 at the last close, so the index gains
  // about 1.51 %. The difference is portfolio less index and therefore negative.
  EXPECT_NEAR(*replay->points[3].index, (units * 100 * 1.030301 / 4000 - 1) * 100, 1e-9);
  ASSERT_TRUE(replay->difference);
  EXPECT_LT(*replay->difference, 0);
  EXPECT_FALSE(replay->better());
}

TEST(BenchmarkReplay, StartsWhenBothHaveValuesAndCarriesClosesForward) {
  // January is worth 0 and has no close either, so the replay begins in February with three
  // points. Without contributions the returns are plain growth: 1,210 / 1,000 gives 21 % and 55 /
  // 50 gives 10 %.
  auto values = months("2024-01", {0, 1000, 1100, 1210});
  // No row in April: March's close holds. The index starts in February.
  std::vector<PriceRow> rows = {{"2024-02-15", 50, {}}, {"2024-03-28", 55, {}}};
  auto replay = benchmarkReplay(values, std::vector<MonthPoint>{}, rows);  // no contributions
  ASSERT_TRUE(replay);
  ASSERT_EQ(replay->points.size(), 3u);
  EXPECT_EQ(replay->points[0].ym, "2024-02");
  EXPECT_EQ(replay->points[2].close, 55);
  EXPECT_NEAR(*replay->points[2].portfolio, 21, 1e-9);
  EXPECT_NEAR(*replay->points[2].index, 10, 1e-9);
  EXPECT_NEAR(*replay->difference, 11, 1e-9);
  EXPECT_TRUE(replay->better());

  std::vector<PriceRow> late = {{"2024-04-02", 50, {}}};  // one month of both: no chart
  EXPECT_FALSE(benchmarkReplay(values, values, late));
  EXPECT_FALSE(benchmarkReplay(values, values, {}));
}

TEST(BenchmarkReplay, ChoicesAreTheFixedListThenTheUsersThenTheCurrent) {
  std::vector<BenchmarkIndex> mine = {{"SXR8.DE", std::nullopt, "2024-01-01"},
                                      {"VWCE.DE", "FTSE All-World", "2024-02-01"}};
  // The fixed list has three entries. SXR8.DE is one of them, so the user's copy, which has no
  // label, adds no second entry and the fixed label stays. VWCE.DE and the current EXSA.DE follow,
  // which makes five.
  auto choices = benchmarkChoices(mine, "EXSA.DE");
  ASSERT_EQ(choices.size(), 5u);
  EXPECT_EQ(choices[0].ticker, kDefaultBenchmark);
  EXPECT_EQ(choices[1].label, "S&P 500");
  EXPECT_FALSE(choices[1].user);  // already fixed
  EXPECT_EQ(choices[3].label, "FTSE All-World");
  EXPECT_TRUE(choices[3].user);
  EXPECT_EQ(choices[4].ticker, "EXSA.DE");
  // A current index that is already in the fixed list is not added again.
  EXPECT_EQ(benchmarkChoices({}, "^IBEX").size(), 3u);
}

TEST(Simulator, DurationWording) {
  // The cases sit on both sides of each change of unit: weeks begin at 14 days, months at 60 and
  // years at 365. Past a year, 14 extra days are dropped and 15 count as a month.
  struct Case {
    int days;
    const char* text;
  } cases[] = {{0, "hoy mismo"},  {1, "1 día"},           {13, "13 días"},          {14, "2 semanas"},
               {59, "8 semanas"}, {60, "2 meses"},        {364, "12 meses"},        {365, "1 año"},
               {379, "1 año"},    {380, "1 año y 1 mes"}, {430, "1 año y 2 meses"}, {730, "2 años"}};
  for (const auto& c : cases) EXPECT_EQ(scenarioDuration(c.days).text, c.text) << c.days;
  // A month ahead stops at the last day of a shorter month, so 31 January gives 29 February and
  // does not spill into March.
  EXPECT_EQ(defaultScenarioDate("2024-01-31"), "2024-02-29");
}

TEST(Simulator, RatesGrowByModeAndShowTheOtherModesEquivalent) {
  // An annual rate is compounded over days / 365.25, so 10 % a year for 182 days grows about 4.86
  // %.
  const double g = rateGrowth(10, RateMode::Annual, 182);
  EXPECT_NEAR(g, std::pow(1.1, 182 / 365.25) - 1, 1e-12);
  EXPECT_NEAR(g * 100, 4.86, 0.005);
  EXPECT_NEAR(rateEquivalent(g, RateMode::Annual, 182), g * 100, 1e-12);
  EXPECT_NEAR(rateGrowth(10, RateMode::Total, 182), 0.1, 1e-12);
  // The equivalent goes the other way in Total mode: 10 % within 182 days is about 21.1 % a year.
  EXPECT_NEAR(rateEquivalent(0.1, RateMode::Total, 182), (std::pow(1.1, 365.25 / 182) - 1) * 100, 1e-9);
  EXPECT_NEAR(rateGrowth(10, RateMode::Annual, 0), std::pow(1.1, 1 / 365.25) - 1, 1e-12);  // at least a day

  // The literal is split because a hex escape takes in the hex digits after it, and the 5 would
  // become part of the last byte. The parser accepts a typographic minus, a decimal comma and a
  // trailing percent sign.
  EXPECT_EQ(parseRate("\xE2\x88\x92"
                      "5,5 %"),
            -5.5);
  EXPECT_EQ(parseRate("12"), 12);
  EXPECT_FALSE(parseRate("-100"));
  EXPECT_FALSE(parseRate("diez"));
  EXPECT_FALSE(parseRate(""));
  EXPECT_EQ(rateModeOf("tot"), RateMode::Total);
  EXPECT_FALSE(rateModeOf("x"));
}

TEST(Simulator, AssetsSummaryAndTheTotalsGain) {
  // The numbers are units, current price and average cost. Cost is 10 × 80 + 5 × 200 = 1,800, and
  // CCC, with no units, is listed but adds nothing.
  std::vector<SimPosition> positions = {{"AAA", 10, 100, 80}, {"BBB", 5, 200, 200}, {"CCC", 0, 10, 10}};
  Totals totals;
  totals.income = 50, totals.realized = 30, totals.invested = 2000;
  // AAA uses its own simulated price, and the 0.1 applies to assets without one, so BBB goes from
  // 200 to 220.
  Simulation sim = simulate(positions, {{"AAA", 120}}, 0.1, 100, totals);
  ASSERT_EQ(sim.assets.size(), 3u);
  EXPECT_NEAR(*sim.assets[0].variation, 20, 1e-9);
  EXPECT_NEAR(*sim.assets[1].simulated, 220, 1e-9);  // the common rate
  EXPECT_NEAR(sim.summary.value, 1200 + 1100, 1e-9);
  EXPECT_NEAR(sim.summary.realValue, 2000, 1e-9);
  EXPECT_NEAR(sim.assets[0].newWeight, 1200 / 2300.0 * 100, 1e-9);
  EXPECT_NEAR(sim.summary.gain, 2300 - 1800, 1e-9);
  EXPECT_NEAR(*sim.summary.gainPct, 500 / 1800.0 * 100, 1e-9);
  // The pace annualises the change in value over the 100 days: 2,300 / 2,000 becomes about 66.6 %
  // a year. The total gain adds income and realized gains, 500 + 80, and is measured against the
  // 2,000 invested, hence 29 %.
  EXPECT_NEAR(*sim.summary.pace, (std::pow(2300 / 2000.0, 365.25 / 100) - 1) * 100, 1e-9);
  EXPECT_NEAR(sim.summary.totalGain, 500 + 80, 1e-9);
  EXPECT_NEAR(*sim.summary.totalGainPct, 29, 1e-9);

  Simulation none = simulate(positions, {}, std::nullopt, 0, Totals{});
  EXPECT_FALSE(none.assets[0].simulated);
  EXPECT_FALSE(none.summary.pace);  // no days
  EXPECT_FALSE(none.summary.totalGainPct);
  // Factors are simulated over current price, 120 / 100 for AAA. BBB has no price of its own and
  // CCC no units, so neither appears.
  EXPECT_EQ(simulationFactors(positions, {{"AAA", 120}, {"CCC", 20}}), (std::map<std::string, double>{{"AAA", 1.2}}));
}

TEST(Simulator, ProjectionRunsFromTheLastRealMonthToTheDate) {
  // Points fall on month ends after the last real month, and the last one on the target date
  // itself. 31 July is day 46 of the 92 between the two dates, so half of the 300 rise has been
  // reached: 1,150.
  auto points = projection("2024-06", 1000, 1300, "2024-06-15", "2024-09-15");
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].date, "2024-07-31");
  EXPECT_NEAR(points[0].value, 1000 + 300 * 46 / 92.0, 1e-9);
  EXPECT_EQ(points[2].date, "2024-09-15");
  EXPECT_NEAR(points[2].value, 1300, 1e-9);
  // A century would need about 1,200 points; the projection stops at 240.
  EXPECT_EQ(projection("2000-01", 1, 2, "2000-01-01", "2100-01-01").size(), 240u);
  EXPECT_TRUE(projection("2024-06", 1000, 1300, "2024-06-15", "2024-06-20").empty());  // same month
}

TEST(Simulator, ScenariosInForceAndSavedByName) {
  Json yesterday = Json::parse(R"({"name": "a", "prices": {"AAA": 12}, "date": "2024-06-14"})");
  EXPECT_FALSE(scenarioInForce(yesterday, "2024-06-15"));
  // A scenario is still in force on its own date and lapses the day after.
  yesterday["date"] = "2024-06-15";
  auto today = scenarioInForce(yesterday, "2024-06-15");
  ASSERT_TRUE(today);
  EXPECT_EQ(today->prices.at("AAA"), 12);
  EXPECT_FALSE(scenarioInForce(Json::parse(R"({"name": "a", "date": "2024-07-01"})"), "2024-06-15"));
  EXPECT_FALSE(scenarioInForce(Json::parse(R"({"prices": {}, "date": "julio"})"), "2024-06-15"));

  Json list = saveNamed(Json(), Json{{"name", "Mi escenario"}, {"date", "2024-07-01"}}, "id1");
  list = saveNamed(list, Json{{"name", "Otro"}}, "id2");
  // A known name is overwritten in its place in the list and keeps its first id. Both the id
  // inside the new object and the id3 passed in are dropped.
  list = saveNamed(list, Json{{"id", "ignored"}, {"name", "Mi escenario"}, {"date", "2024-08-01"}}, "id3");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Json::parse(R"({"id": "id1", "name": "Mi escenario", "date": "2024-08-01"})"));
  EXPECT_EQ(list[1]["id"], "id2");
  EXPECT_EQ(removeById(list, "id1"), Json::array({list[1]}));
}

}  // namespace
}  // namespace corvena::engine
