/*
 * Compares fast calculations over a portfolio's history with slow or hand-worked answers.
 * Transactions go through replayOrder and price rows through bookOf, and the sorted list and the
 * book then feed the value series, contributions, recent returns, period bases and price grid. The
 * random comparison gives the same raw transactions and prices to a literal replay, which uses
 * neither the sorted list nor the book. The remaining tests pin date arithmetic, gap filling, text
 * cut-offs and dates that cannot be read, with small inputs whose results can be followed by hand.
 */
#include "core/engine/series.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/months.h"
#include "core/engine/period_bases.h"
#include "core/engine/positions.h"
#include "core/engine/price_grid.h"
#include "core/engine/recent_returns.h"
#include "core/engine/what_if_prices.h"
#include "tests/engine/fake_prices.h"
#include "tests/engine/literal_reference.h"
#include "tests/engine/random_portfolio.h"

namespace corvena::engine {
namespace {

using corvena::testing_support::randomPortfolio;
using testing_support::bookOf;

// Half a cent either way, used for money amounts. Quantities are held to 1e-9 instead, because a
// small error in units grows with the price.
constexpr double kCent = 0.005;

// The one-pass series and recent returns agree with the literal month-by-month replay.
TEST(SeriesDifferential, AgreesWithLiteralReplayToTheCent) {
  // The trace adds the seed to any failure inside the loop body, which is what identifies the
  // portfolio that broke.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto p = randomPortfolio(seed);
    PriceBook book = bookOf(p.prices);
    SortedTxs sorted = replayOrder(p.txs, p.refDate);

    auto fast = monthlyValueSeries(sorted, p.factor, p.cash, p.refDate, book);
    auto slow = literal::valueSeries(p.txs, p.factor, p.cash, p.refDate, p.prices);
    // Fatal on purpose: the loop below reads slow with fast's indexes, so a shorter slow would be
    // read past its end. The month check in the loop is fatal too, since amounts of two different
    // months say nothing about each other.
    ASSERT_EQ(fast.size(), slow.size());
    std::vector<std::string> yms;
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].ym, slow[i].ym);
      EXPECT_NEAR(fast[i].value, slow[i].value, kCent) << fast[i].ym;
      EXPECT_NEAR(fast[i].cost, slow[i].cost, kCent) << fast[i].ym;
      yms.push_back(fast[i].ym);
    }
    // The months collected from the series are the ones asked for here, so contrib[i] belongs to
    // yms[i]. The literal side takes a bool rather than the enum: true stands for AtMarket and
    // false for Carried.
    for (auto mode : {TransferValue::Carried, TransferValue::AtMarket}) {
      auto contrib = netContributions(sorted, p.factor, p.cash, yms, book, mode);
      for (size_t i = 0; i < yms.size(); ++i) {
        EXPECT_NEAR(contrib[i],
                    literal::netContribution(p.txs, p.factor, p.cash, yms[i], p.refDate, p.prices,
                                             mode == TransferValue::AtMarket),
                    kCent)
            << yms[i];
      }
    }

    auto recent = recentReturnsByTicker(sorted, p.factor, p.refDate, book);
    PeriodStarts s = periodStarts(p.refDate);
    for (const auto& [ticker, r] : recent) {
      // Each return is paired with the start date of its own period, so the two halves of a pair
      // must change together. The pointers refer to the entry of recent being visited and stay
      // valid for the whole inner loop.
      std::pair<const PeriodReturn*, std::string> periods[] = {{&r.d, s.d}, {&r.w, s.w}, {&r.m, s.m}, {&r.ytd, s.ytd}};
      for (const auto& [got, start] : periods) {
        auto want = literal::recent(p.txs, ticker, start, p.refDate, p.factor, p.prices);
        EXPECT_NEAR(got->gain, want.gain, kCent) << ticker << " from " << start;
        EXPECT_NEAR(got->base, want.base, kCent) << ticker << " from " << start;
        EXPECT_NEAR(got->flow, want.flow, kCent) << ticker << " from " << start;
      }
    }

    for (const auto& [ticker, walk] : periodBases(sorted, p.factor, p.refDate, book)) {
      // Slot k stands for k years before the reference date. The check begins at 1 because slot 0
      // does not carry the current holding: it stays 0 even with units held, as
      // WalkStopsAfterTheFirstEmptyYear shows.
      for (size_t k = 1; k < walk.q.size(); ++k) {
        std::string at = shiftYearsRolling(p.refDate, -static_cast<int>(k));
        auto held = literal::replay(p.txs, at, p.factor);
        // A ticker the literal replay does not know at that date counts as zero units. Testing
        // count first also keeps operator[] from inserting an empty entry into held.
        EXPECT_NEAR(walk.q[k], held.count(ticker) ? held[ticker].qty : 0, 1e-9) << ticker << " at " << at;
      }
    }
  }
}

// One reference date with its four expected starts. The name becomes part of the generated test's
// name, so it must be unique and use letters, digits and underscores.
struct StartCase {
  const char* name;
  const char* ref;
  const char* d;
  const char* w;
  const char* m;
  const char* ytd;
};
class PeriodStartTable : public testing::TestWithParam<StartCase> {};
TEST_P(PeriodStartTable, Starts) {
  const auto& c = GetParam();
  auto s = periodStarts(c.ref);
  EXPECT_EQ(s.d, c.d);
  EXPECT_EQ(s.w, c.w);
  EXPECT_EQ(s.m, c.m);
  EXPECT_EQ(s.ytd, c.ytd);
}
// The starts are the day before, seven days before, the same day number one month back, and the
// last day of the previous year. A day the earlier month lacks spills over: a month before 31
// March 2023 is 31 February, three days past the 28th, so 3 March. With 29 days in February 2024
// it is 2 March. The month's start can therefore lie in the reference date's own month.
INSTANTIATE_TEST_SUITE_P(
    Dates, PeriodStartTable,
    testing::Values(
        StartCase{"march_31_rolls_to_march_3", "2023-03-31", "2023-03-30", "2023-03-24", "2023-03-03", "2022-12-31"},
        StartCase{"leap_year_rolls_to_march_2", "2024-03-31", "2024-03-30", "2024-03-24", "2024-03-02", "2023-12-31"},
        StartCase{"january_crosses_the_year", "2024-01-05", "2024-01-04", "2023-12-29", "2023-12-05", "2023-12-31"},
        StartCase{"plain_mid_month", "2024-06-15", "2024-06-14", "2024-06-08", "2024-05-15", "2023-12-31"}),
    [](const auto& info) { return std::string(info.param.name); });

// monthRange takes in the months of both ends whatever their day, so 15 January to 1 December
// gives twelve labels.
TEST(Months, LabelsAndRollingYears) {
  std::vector<std::string> labels;
  for (const auto& ym : monthRange("2023-01-15", "2023-12-01")) labels.push_back(monthLabelOf(ym));
  EXPECT_EQ(labels, (std::vector<std::string>{"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct",
                                              "Nov", "Dic"}));
  EXPECT_EQ(monthEnd("2024-02"), "2024-02-29");
  // Years shift with the same spill-over: 29 February 2024 less one year becomes 1 March 2023,
  // while less four years it lands on another leap year and keeps its day.
  EXPECT_EQ(shiftYearsRolling("2024-02-29", -1), "2023-03-01");
  EXPECT_EQ(shiftYearsRolling("2024-02-29", -4), "2020-02-29");
}

// The id is date, type and ticker joined, so two calls that agree in those three get the same id.
// The wallet is the same for all of them.
Transaction tx(const char* date, const char* type, const char* ticker, double qty, double price, double total) {
  Transaction t;
  t.id = std::string(date) + type + ticker, t.walletId = "w", t.date = date, t.type = type, t.ticker = ticker;
  t.qty = qty, t.price = price, t.total = total;
  return t;
}

// Contributions are running totals, so a month's new money is the difference between two
// neighbours. In the last month the value goes from 230 to 240 and contributions from 165 to 170,
// which gives (240 - 5) / 230 - 1, about 2.17 %. Fifteen points make fourteen returns, and keeping
// twelve starts the result at index 3.
TEST(MonthlyReturns, TakeFlowsOutAndKeepTheLastTwelve) {
  std::vector<MonthPoint> values;
  std::vector<double> contrib;
  for (int i = 0; i < 15; ++i) {
    values.push_back(MonthPoint{"2023-" + std::to_string(i), "", 100.0 + 10 * i, 0});
    contrib.push_back(100.0 + 5 * i);  // half of each month's rise is new money
  }
  auto r = monthlyReturns(values, contrib);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.front().ym, values[3].ym);
  EXPECT_NEAR(r.back().pct, ((240.0 - 5) / 230 - 1) * 100, 1e-9);
  // Index 13 is the base of the last return. With a zero there the result is 0 instead of a
  // division by zero, and the month still has its entry. A single point has no month before it and
  // yields no returns.
  values[13].value = 0;
  EXPECT_EQ(monthlyReturns(values, contrib).back().pct, 0);  // no base the month before
  EXPECT_TRUE(monthlyReturns({values[0]}, {contrib[0]}).empty());
}

TEST(PriceGrid, FillsForwardThenBackwardAndZeroWithoutPrices) {
  std::map<std::string, std::vector<PriceRow>> prices = {
      {"AAA", {{"2024-01-10", 1, {}}, {"2024-01-30", 2, {}}, {"2024-03-05", 3, {}}}},
      {"BBB", {{"2024-02-10", 7, {}}, {"2024-05-01", 9, {}}}},
  };
  std::vector<Transaction> txs = {
      tx("2024-01-02", "Compra", "AAA", 1, 1, 1), tx("2024-01-03", "Compra", "BBB", 1, 1, 1),
      tx("2024-01-04", "Compra", "NOPX", 1, 1, 1), tx("2024-01-05", "Dividendo", "CCC", 0, 0, 4)};
  PriceBook book = bookOf(prices);
  // The second argument multiplies the closes by 2. AAA's January takes the later of its two rows,
  // 2, and becomes 4; February has no row and repeats it; March gives 6. BBB starts in February,
  // so its 14 also fills January, and its May row lies past the cut-off. NOPX was bought but has
  // no rows: its column is there, filled with zeros.
  auto grid = priceGrid(replayOrder(txs, ""), 2, std::string("2024-04-30"), book);
  EXPECT_EQ(grid.months, (std::vector<std::string>{"2024-01", "2024-02", "2024-03"}));
  ASSERT_EQ(grid.prices.size(), 3u);  // the dividend-only ticker has no column
  EXPECT_EQ(grid.prices[0].second, (std::vector<double>{4, 4, 6}));
  EXPECT_EQ(grid.prices[1].second, (std::vector<double>{14, 14, 14}));
  EXPECT_EQ(grid.prices[2].second, (std::vector<double>{0, 0, 0}));
}

// Rows out of date order still give each month its last close in the order the rows come.
TEST(PriceGrid, RowsOutOfOrderKeepEachMonthsLastRow) {
  std::map<std::string, std::vector<PriceRow>> prices = {
      {"AAA",
       {{"2024-02-01", 5, {}},
        {"2024-01-15", 6, {}},
        {"2024-02-20", 8, {}},
        {"2024-02-03", 7, {}},
        {"2024-06-01", 1, {}},
        {"2024-03-01", 2, {}}}},
      {"BBB", {{"2024-01-02", 3, {}}, {"2024-04-09", 4, {}}}},
  };
  std::vector<Transaction> txs = {tx("2024-01-02", "Compra", "AAA", 1, 1, 1),
                                  tx("2024-01-03", "Compra", "BBB", 1, 1, 1)};
  PriceBook book = bookOf(prices);
  auto grid = priceGrid(replayOrder(txs, ""), 1, std::string("2024-05-31"), book);  // stops at the June row
  // March is missing because AAA's March row stands after the June row that ended the reading.
  // April comes from BBB alone.
  EXPECT_EQ(grid.months, (std::vector<std::string>{"2024-01", "2024-02", "2024-04"}));
  // February is 7, from the 3rd, because that row comes after the one of the 20th with 8. April
  // has no AAA row and repeats 7.
  EXPECT_EQ(grid.prices[0].second, (std::vector<double>{6, 7, 7}));
  EXPECT_EQ(grid.prices[1].second, (std::vector<double>{3, 3, 4}));
}

// The grid's cut-off compares the reference text with each row's date as text, whatever its
// form: a month alone ends before the month's first day, a time after its day still takes it.
TEST(PriceGrid, CutOffOfAnyFormComparesAsText) {
  std::map<std::string, std::vector<PriceRow>> prices = {
      {"AAA", {{"2024-01-31", 1, {}}, {"2024-02-29", 2, {}}, {"2024-03-01", 3, {}}, {"2024-03-20", 4, {}}}}};
  std::vector<Transaction> txs = {tx("2024-01-02", "Compra", "AAA", 1, 1, 1)};
  PriceBook book = bookOf(prices);
  struct Case {
    const char* asOf;
    std::vector<std::string> months;
    std::vector<double> closes;
  };
  // A text that is a prefix of another sorts before it, so 2024-03 leaves out 2024-03-01. The
  // cut-off includes its own day: moving it from the 19th to the 20th changes March's close from 3
  // to 4.
  const Case cases[] = {{"2024-03", {"2024-01", "2024-02"}, {1, 2}},
                        {"2024-03-01T08:00", {"2024-01", "2024-02", "2024-03"}, {1, 2, 3}},
                        {"2024-03-19", {"2024-01", "2024-02", "2024-03"}, {1, 2, 3}},
                        {"2024-03-20", {"2024-01", "2024-02", "2024-03"}, {1, 2, 4}},
                        {"2023", {}, {}}};
  for (const Case& c : cases) {
    auto grid = priceGrid(replayOrder(txs, ""), 1, std::string(c.asOf), book);
    EXPECT_EQ(grid.months, c.months) << c.asOf;
    // The bought ticker keeps its column even when the cut-off leaves no months, as with 2023; the
    // column then holds no values.
    ASSERT_EQ(grid.prices.size(), 1u);
    EXPECT_EQ(grid.prices[0].second, c.closes) << c.asOf;
  }
}

// A synchronised database may bring dates that are not `YYYY-MM-DD`: the month walks skip
// what they cannot place instead of throwing or indexing outside their steps.
TEST(MalformedDates, MonthWalksSkipWhatTheyCannotPlace) {
  // One unreadable end, whether the first or the last, is enough to make the range empty.
  EXPECT_TRUE(monthRange("1/2/2024", "2024-03-01").empty());
  EXPECT_TRUE(monthRange("2024-01-01", "abcd-ef").empty());
  EXPECT_EQ(monthLabelOf("abcd-ef"), "");

  std::map<std::string, std::vector<PriceRow>> prices = {
      {"AAA", {{"2024-01-31", 10, {}}, {"2024-02-29", 12, {}}}},
      {"CCC", {{"2024-01-05", 3, {}}, {"abcd-ef", 4, {}}}},
      {"BBB", {{"2024-12-01", 5, {}}, {"2024-1-999", 6, {}}}},  // sorted by its digits, months not
  };
  std::vector<Transaction> txs = {tx("1/2/2024", "Compra", "AAA", 1, 10, 10),
                                  tx("2024-01-10", "Compra", "AAA", 2, 10, 20),
                                  tx("2024-01-11", "Compra", "BBB", 1, 5, 5), tx("abcd-ef", "Compra", "CCC", 1, 1, 7)};
  PriceBook book = bookOf(prices);
  // The purchase dated 1/2/2024 adds no month of its own, yet its unit counts from January: 1 + 2
  // = 3 of AAA. The CCC purchase dated abcd-ef sorts after the reference date as text and adds
  // nothing to either month.
  auto series = monthlyValueSeries(replayOrder(txs, "2024-02-29"), 1, false, "2024-02-29", book);
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].ym, "2024-01");
  EXPECT_DOUBLE_EQ(series[0].value, 3 * 10 + 5);  // BBB has no readable close: valued at cost
  EXPECT_DOUBLE_EQ(series[1].value, 3 * 12 + 5);

  // Without a cut-off BBB's December row gives a month too, while the rows dated 2024-1-999 and
  // abcd-ef give none.
  auto grid = priceGrid(replayOrder(txs, ""), 1, std::nullopt, book);
  EXPECT_EQ(grid.months, (std::vector<std::string>{"2024-01", "2024-02", "2024-12"}));

  // Inside a month's run of rows, a day the month lacks or that is no number is skipped too,
  // and the month keeps its last readable close.
  std::map<std::string, std::vector<PriceRow>> runs = {
      {"DDD",
       {{"2023-02-27", 1, {}},
        {"2023-02-28", 2, {}},
        {"2023-02-29", 9, {}},
        {"2023-02-3x", 9, {}},
        {"2023-02-00", 9, {}},
        {"2023-03-31", 3, {}},
        {"2023-03-32", 9, {}},
        {"2023-04-31", 9, {}},
        {"2023-04-30", 4, {}}}},
  };
  PriceBook runBook = bookOf(runs);
  auto runGrid = priceGrid(replayOrder(std::vector<Transaction>{tx("2023-02-01", "Compra", "DDD", 1, 1, 1)}, ""), 1,
                           std::nullopt, runBook);
  // The rows to be skipped carry a 9, so a 9 in the grid would show that one was taken. In April
  // the unreadable 31st comes before the 30th, whose 4 still stands.
  EXPECT_EQ(runGrid.months, (std::vector<std::string>{"2023-02", "2023-03", "2023-04"}));
  EXPECT_EQ(runGrid.prices[0].second, (std::vector<double>{2, 3, 4}));

  // The simulated path starts from the last readable close.
  auto simulated = whatIfRows({{"2024-05-31", 10, {}}, {"2024-06-1", 50, {}}}, 2, "2024-06-30", "2024-07-31");
  // The factor 2 takes the close from 10 to 20 in a straight line over the 61 days from 31 May to
  // 31 July. 30 June is day 30, hence 10 + 10 × 30 / 61, about 14.92. Had the row dated 2024-06-1
  // been the start, the path would end at 100.
  ASSERT_EQ(simulated.size(), 3u);
  EXPECT_EQ(simulated[1].date, "2024-06-30");
  EXPECT_NEAR(simulated[1].close, 10 + 10 * 30.0 / 61, 1e-9);
  EXPECT_DOUBLE_EQ(simulated[2].close, 20);

  // The pairs point into txs, which must not be changed or destroyed while buys is in use.
  std::vector<std::pair<const Transaction*, double>> buys;
  for (const auto& t : txs) buys.emplace_back(&t, 1.0);
  // The total counts the purchases whose dates cannot be read: 10 + 20 + 5 + 7 = 42. The monthly
  // figures take the readable ones, 20 + 5 = 25 in January, which is calendar index 0.
  auto contributions = buyContributions(buys);
  EXPECT_DOUBLE_EQ(contributions.total, 42);
  ASSERT_EQ(contributions.byMonth.size(), 1u);
  EXPECT_DOUBLE_EQ(contributions.byMonth[0].value, 25);
  EXPECT_DOUBLE_EQ(contributions.byCalendarMonth[0], 25);
}

TEST(PeriodBases, WalkStopsAfterTheFirstEmptyYear) {
  std::map<std::string, std::vector<PriceRow>> prices = {{"AAA", {{"2021-06-01", 10, {}}}}};
  std::vector<Transaction> txs = {tx("2022-01-10", "Compra", "AAA", 4, 10, 40)};
  PriceBook book = bookOf(prices);
  auto bases = periodBases(replayOrder(txs, "2024-06-15"), 0.5, "2024-06-15", book);
  const YearBack& a = bases.at("AAA");
  // 2023-06-15 held 4 at 10; 2022-06-15 held 4; 2021-06-15 a close but nothing held; 2020 nothing.
  ASSERT_EQ(a.p.size(), 5u);
  // Slot 0 carries neither price nor quantity, although four units are held on the reference date.
  // The other prices are the last close on or before the date times the factor, 10 × 0.5 = 5. In
  // 2021 that price alone keeps the walk going; 2020 has neither price nor units and closes it,
  // and its empty slot is kept.
  EXPECT_FALSE(a.p[0].has_value());
  EXPECT_EQ(a.p[1], 5);
  EXPECT_EQ(a.p[3], 5);
  EXPECT_FALSE(a.p[4].has_value());
  EXPECT_EQ(a.q, (std::vector<double>{0, 4, 4, 0, 0}));
}

TEST(FollowedAssets, ConvertSkipAndStopWhenNothingIsLeft) {
  std::map<std::string, std::vector<PriceRow>> prices = {{"FOL", {{"2022-03-01", 50, {}}, {"2024-06-01", 80, {}}}},
                                                         {"NEW", {{"2024-06-01", 5, {}}}}};
  WatchlistItem fol;
  fol.ticker = "FOL", fol.since = "2023-01-10", fol.currency = "USD", fol.label = "Fol";
  WatchlistItem later = fol;
  later.ticker = "LATER", later.since = "2024-07-01";  // followed after the reference date
  WatchlistItem nobase;
  nobase.ticker = "NEW", nobase.since = "2024-01-01";  // no close on or before since, no base price
  SpotRates rates;
  rates.usd = 2;
  FollowedContext ctx{"2024-06-15", &rates, {"ZZZ", "AAA"}, nullptr, nullptr};
  PriceBook book = bookOf(prices);
  // Three items go in and one comes out: LATER is followed only after the reference date, and NEW
  // has no close by its own start date.
  auto out = followedAssets({fol, later, nobase}, ctx, book);
  ASSERT_EQ(out.size(), 1u);
  const auto& f = out[0];
  EXPECT_EQ(f.color, std::string(kAssetPalette[2]));  // after the held AAA, ZZZ
  // Prices are divided by the dollar rate of 2: the last close 80 becomes 40, and the base close
  // 50 becomes 25.
  EXPECT_EQ(f.last, 40);
  EXPECT_EQ(f.basePrice, 25);  // the last close on or before since
  // 2023-06-15: close 50, following; 2022-06-15: close 50, not yet; 2021: neither → stop.
  EXPECT_EQ(f.series.q, (std::vector<double>{0, 1, 0, 0}));
  // A year before following began still has its price, with quantity 0. That price is why the walk
  // goes on to 2021, where nothing is found and it ends.
  EXPECT_EQ(f.series.p[2], 25);
  EXPECT_FALSE(f.series.p[3].has_value());
}

}  // namespace
}  // namespace corvena::engine
