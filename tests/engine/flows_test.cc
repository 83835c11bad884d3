#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "core/common/dates.h"
#include "core/engine/positions.h"
#include "tests/engine/fake_prices.h"
#include "tests/engine/literal_reference.h"
#include "tests/engine/random_portfolio.h"

namespace corvena::engine {
namespace {

using testing_support::leg;
using testing_support::tx;

// Flows summed per date: the form in which two flow lists carry the same money.
std::map<std::string, double> byDate(const std::vector<CashFlow>& flows) {
  std::map<std::string, double> out;
  for (const auto& f : flows) out[f.date] += f.amount;
  return out;
}

TEST(FlowList, NonCashModeSignsAndFinalValue) {
  std::vector<Transaction> txs = {
      tx("w", "2024-01-01", "Compra", "AAA", 10, 5, 1, 51), tx("w", "2024-02-01", "Reinversión", "AAA", 1, 5, 0, 5),
      tx("w", "2024-03-01", "Split", "AAA", 2, 0, 0, 0),    tx("w", "2024-04-01", "Dividendo", "AAA", 0, 0, 0, 3),
      tx("w", "2024-05-01", "Venta", "AAA", 4, 6, 0, 24),   tx("w", "2024-06-01", "Ingreso", "EFECTIVO", 0, 0, 0, 500),
      tx("w", "2025-01-01", "Venta", "AAA", 1, 6, 0, 6),  // after the date
  };
  auto refs = refsOf(txs);
  EXPECT_EQ(flowList(refs, 40, "2024-12-31", 2, false),
            (std::vector<CashFlow>{{"2024-01-01", -102}, {"2024-04-01", 6}, {"2024-05-01", 48}, {"2024-12-31", 40}}));
  EXPECT_EQ(flowList(refs, 0, "2024-12-31", 1, false).size(), 3u);  // no final value when 0
  EXPECT_EQ(flowList(refs, 0, "2024-12-31", 1, true),
            (std::vector<CashFlow>{{"2024-01-01", -51}, {"2024-06-01", -500}}));  // the cash ledger's flows
}

TEST(FlowList, FundSwitchInsideOneWalletIsNoFlow) {
  std::vector<Transaction> txs = {
      tx("w", "2020-01-01", "Compra", "FUNDA", 10, 10, 0, 100),
      leg("w", "2021-01-01", "Traspaso salida", "FUNDA", 10, 0, 100, "t1"),
      leg("w", "2021-01-01", "Traspaso entrada", "FUNDB", 20, 0, 100, "t1"),
      leg("w", "2022-01-01", "Traspaso entrada", "FUNDC", 5, 0, 70, "t2"),  // other leg elsewhere
  };
  EXPECT_EQ(flowList(refsOf(txs), 0, "2024-01-01", 1, false),
            (std::vector<CashFlow>{{"2020-01-01", -100}, {"2022-01-01", -70}}));
  // Seen from one fund only, its leg does move money in or out.
  std::vector<Transaction> fundB = {txs[2]};
  EXPECT_EQ(flowList(refsOf(fundB), 0, "2024-01-01", 1, false), (std::vector<CashFlow>{{"2021-01-01", -100}}));
}

TEST(FlowSummary, GainsSplitIntoRealisedAndIncome) {
  std::vector<Transaction> txs = {
      tx("w", "2024-01-01", "Compra", "AAA", 10, 5, 1, 51),
      tx("w", "2024-02-01", "Venta", "AAA", 5, 6, 0, 30),
      tx("w", "2024-03-01", "Dividendo", "AAA", 0, 0, 0, 3),
      leg("w", "2024-04-01", "Traspaso entrada", "AAA", 5, 0, 40, "t9"),
  };
  auto refs = refsOf(txs);
  // Still held: 10 units valued 70 at a cost of 65.5.
  FlowSummary s = flowSummary(refs, 70, 65.5, "2024-12-31", 1, false, 0, false);
  EXPECT_DOUBLE_EQ(s.invested, 91);
  EXPECT_DOUBLE_EQ(s.income, 3);
  EXPECT_DOUBLE_EQ(s.gainTotal, 70 - 51 + 30 + 3 - 40);
  EXPECT_DOUBLE_EQ(s.realized, s.gainTotal - (70 - 65.5) - 3);
  EXPECT_DOUBLE_EQ(s.gainTotalPct, s.gainTotal / 91 * 100);
  EXPECT_DOUBLE_EQ(s.transferredIn, 40);
  EXPECT_DOUBLE_EQ(flowSummary(refs, 70, 65.5, "2024-12-31", 1, false, 0, true).transferredIn, 0);

  // A cash wallet counts its balance as held value.
  std::vector<Transaction> cash = {tx("w", "2024-01-01", "Ingreso", "EFECTIVO", 0, 0, 0, 1000)};
  FlowSummary c = flowSummary(refsOf(cash), 0, 0, "2024-12-31", 1, true, 1000, false);
  EXPECT_DOUBLE_EQ(c.invested, 1000);
  EXPECT_DOUBLE_EQ(c.gainTotal, 0);
  EXPECT_DOUBLE_EQ(c.gainTotalPct, 0);
}

TEST(TransferAwareFlows, CostCarriedKeepsItsPurchaseDates) {
  std::vector<Transaction> txs = {
      tx("a", "2020-01-01", "Compra", "X", 10, 10, 0, 100),
      tx("a", "2021-01-01", "Compra", "X", 10, 20, 0, 200),
      tx("a", "2021-01-01", "Dividendo", "X", 0, 0, 0, 9),  // income is not part of these flows
      tx("a", "2021-06-01", "Venta", "X", 5, 25, 0, 125),
      // Transfer-in recorded first on its day: the transfer-out of that day still goes first.
      leg("b", "2022-01-01", "Traspaso entrada", "Y", 30, 5, 230, "t1"),
      leg("a", "2022-01-01", "Traspaso salida", "X", 15, 0, 225, "t1"),
      tx("b", "2022-06-01", "Devolución capital", "Y", 0, 0, 0, 12),
  };
  auto refs = refsOf(txs);
  TransferAwareFlows flows(refs, "2024-01-01");
  // The sale took a quarter of each purchase; the rest moved to b at its own dates.
  EXPECT_EQ(byDate(flows.flows("a", "X", 1)),
            (std::map<std::string, double>{{"2020-01-01", -25}, {"2021-01-01", -50}, {"2021-06-01", 125}}));
  EXPECT_EQ(byDate(flows.flows("b", "Y", 2)),
            (std::map<std::string, double>{
                {"2020-01-01", -150}, {"2021-01-01", -300}, {"2022-01-01", -10}, {"2022-06-01", 24}}));
  EXPECT_TRUE(flows.flows("b", "X", 1).empty());
  EXPECT_EQ(byDate(transferAwareFlowList(txs, "b", "Y", "2024-01-01", 2)), byDate(flows.flows("b", "Y", 2)));
}

TEST(TransferAwareFlows, RepeatedSalesAndTransferWithoutSource) {
  std::vector<Transaction> txs = {
      tx("a", "2020-01-01", "Compra", "X", 10, 10, 0, 100),
      tx("a", "2020-06-01", "Split", "X", 2, 0, 0, 0),  // 20 units
      tx("a", "2021-01-01", "Venta", "X", 10, 6, 0, 60),
      tx("a", "2021-02-01", "Venta", "X", 5, 6, 0, 30),
      tx("a", "2021-03-01", "Compra", "X", 5, 8, 0, 40),
      tx("a", "2021-04-01", "Venta", "X", 10, 7, 0, 70),  // everything: the rest of both purchases
      leg("c", "2021-05-01", "Traspaso entrada", "Z", 3, 0, 33, "orphan"),
  };
  auto refs = refsOf(txs);
  TransferAwareFlows flows(refs, "2024-01-01");
  EXPECT_EQ(
      byDate(flows.flows("a", "X", 1)),
      (std::map<std::string, double>{
          {"2020-01-01", -100}, {"2021-01-01", 60}, {"2021-02-01", 30}, {"2021-03-01", -40}, {"2021-04-01", 70}}));
  EXPECT_EQ(flows.flows("c", "Z", 1), (std::vector<CashFlow>{{"2021-05-01", -33}}));
}

// The transactions arrive newest first from the database, which the flows take a shorter way
// to order: the flows must be exactly those of the same records handed over in their stable
// order (by date, a day's arrivals after the rest), same-day runs and switches included.
TEST(TransferAwareFlows, NewestFirstGivesTheFlowsOfTheStableOrder) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto p = corvena::testing_support::randomPortfolio(seed);
    std::vector<Transaction> newest = p.txs;
    std::stable_sort(newest.begin(), newest.end(),
                     [](const Transaction& a, const Transaction& b) { return a.date > b.date; });
    std::vector<Transaction> stable = newest;
    std::stable_sort(stable.begin(), stable.end(), [](const Transaction& a, const Transaction& b) {
      if (a.date != b.date) return a.date < b.date;
      return a.type != "Traspaso entrada" && b.type == "Traspaso entrada";
    });
    auto newestRefs = refsOf(newest), stableRefs = refsOf(stable);
    TransferAwareFlows fromNewest(newestRefs, p.refDate), fromStable(stableRefs, p.refDate);
    for (const char* ticker : {"AAA", "BBB", "CCC", "DDD", "EEE"}) {
      EXPECT_EQ(fromNewest.flows("w", ticker, p.factor), fromStable.flows("w", ticker, p.factor)) << ticker;
    }
  }
}

struct MwrCase {
  const char* name;
  std::vector<CashFlow> flows;
  std::optional<double> pct;
};

class MoneyWeightedReturnTest : public testing::TestWithParam<MwrCase> {};

// The solver takes shortcuts (cheap sums where the sign is certain, an early stop once the
// bounds stop moving) that must leave every result exactly as the literal bisection gives it:
// compared bit for bit over flow lists of every size, span and scale, including roots near the
// edges of the search, sums that cancel to almost nothing and a flow far out of scale.
TEST(MoneyWeightedReturnDifferential, SameBitsAsTheLiteralBisection) {
  std::mt19937 rng(7);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const int64_t first = *dayNumber("1999-01-01");
  int solved = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = round % 10 == 0 ? 3000 : 2 + static_cast<int>(uni(0, round % 3 == 0 ? 400 : 40));
    const double years = round % 7 == 0 ? uni(0.5, 2) : uni(1, 26);
    const double scale = std::pow(10.0, uni(-2, 6));
    const double growth = uni(-0.6, round % 11 == 0 ? 40 : 0.8);  // the end value's yearly rate
    std::vector<CashFlow> flows;
    std::vector<literal::Flow> same;
    double put = 0;
    for (int i = 0; i < count; ++i) {
      const int64_t day = first + static_cast<int64_t>(uni(0, years * 365.25));
      double amount = uni(0, 1) < 0.75 ? -uni(0, scale) : uni(0, scale * 0.3);
      if (round % 13 == 0 && i == 0) amount = -scale * 1e6;  // one flow far out of scale
      put -= amount;
      flows.push_back({dateFromDayNumber(day), amount});
    }
    double end = std::max(scale * 0.01, put * std::pow(1 + growth, years / 2));
    if (round % 17 == 0) end = put;  // a return near zero
    flows.push_back({dateFromDayNumber(first + static_cast<int64_t>(years * 365.25)), end});
    for (const auto& f : flows) same.push_back({f.date, f.amount});
    std::optional<double> got = moneyWeightedReturn(flows), want = literal::moneyWeightedReturn(same);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) continue;
    ++solved;
    uint64_t a = 0, b = 0;
    std::memcpy(&a, &*got, sizeof a);
    std::memcpy(&b, &*want, sizeof b);
    EXPECT_EQ(a, b) << *got << " against " << *want;
  }
  EXPECT_GT(solved, 500);  // the table exercises the solver, not only its early refusals
}

TEST_P(MoneyWeightedReturnTest, Solves) {
  const auto& c = GetParam();
  std::optional<double> got = moneyWeightedReturn(c.flows);
  ASSERT_EQ(got.has_value(), c.pct.has_value()) << (got ? *got : 0);
  if (c.pct) {
    EXPECT_NEAR(*got, *c.pct, 1e-6);
  }
}

// Multi-year expectations were solved independently (300 bisection steps in double precision
// over years of 365.25 days).
INSTANTIATE_TEST_SUITE_P(
    Cases, MoneyWeightedReturnTest,
    testing::Values(MwrCase{"no_flows", {}, std::nullopt}, MwrCase{"one_flow", {{"2024-01-01", -100}}, std::nullopt},
                    MwrCase{"all_negative", {{"2020-01-01", -100}, {"2022-01-01", -50}}, std::nullopt},
                    MwrCase{"six_months_simple_ratio", {{"2024-01-01", -100}, {"2024-07-01", 110}}, 10},
                    MwrCase{"unsorted_input", {{"2024-07-01", 110}, {"2024-01-01", -100}}, 10},
                    MwrCase{"simple_ratio_clamped_high", {{"2024-01-01", -1}, {"2024-07-01", 1000}}, 9999},
                    MwrCase{"simple_ratio_clamped_low", {{"2024-01-01", -100}, {"2024-07-01", 0.001}}, -99.99},
                    MwrCase{"four_years_exact", {{"2020-01-01", -100}, {"2024-01-01", 150}}, 10.668191970032147},
                    MwrCase{"multi_year_irregular",
                            {{"2015-01-01", -1000}, {"2017-06-15", -500}, {"2019-03-01", 300}, {"2023-01-01", 2000}},
                            6.621518945655957},
                    MwrCase{"needs_widening", {{"2020-01-01", -1000}, {"2022-01-01", 100000}}, 898.4262839877614},
                    MwrCase{"beyond_widening_is_null", {{"2020-01-01", -1}, {"2022-01-01", 1e9}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::engine
