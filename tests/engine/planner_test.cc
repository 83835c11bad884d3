#include "core/engine/planner.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/engine/lot_fixture.h"

namespace corvena::engine {
namespace {

using testing_lots::lot;

LotPosition position(const char* ticker, double last, std::vector<Lot> lots, bool transferable = false) {
  LotPosition p;
  p.walletId = "A";
  p.walletName = "Cartera";
  p.ticker = ticker;
  p.last = last;
  p.lots = std::move(lots);
  p.transferable = transferable;
  return p;
}

TaxSetup flat19() { return TaxSetup{{Bracket{std::nullopt, 0.19}}, std::nullopt, 0, false}; }

PlannerInput inputOf(const std::vector<LotPosition>& rows, double target, const char* mode, const char* strategy) {
  PlannerInput in;
  in.lots = &rows;
  in.target = target;
  in.mode = mode;
  in.strategy = strategy;
  in.setup = flat19();
  in.today = "2024-12-01";
  in.preferTransfers = false;
  return in;
}

double soldOf(const Plan& p, const char* ticker) {
  for (const auto& s : p.sells)
    if (s.ticker == ticker) return s.qty;
  return 0;
}

TEST(Planner, MinTaxSellsTheLossFirstThenPartOfTheGain) {
  // A: 6 units worth 60 bought at 12 (loss); B: 10 at 5 and 10 at 8, worth 10 each.
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 6, 12)}),
                                   position("B", 10, {lot("2022-01-01", 10, 5), lot("2023-01-01", 10, 8)})};
  Plan p = withdrawalPlan(inputOf(rows, 100, "gross", "min-tax"));
  EXPECT_TRUE(p.achieved);
  EXPECT_DOUBLE_EQ(soldOf(p, "A"), 6);
  EXPECT_NEAR(soldOf(p, "B"), 4, 0.001);  // 40 of B's front lot
  ASSERT_EQ(p.sells.size(), 2u);
  ASSERT_EQ(p.sells[1].lots.size(), 1u);
  EXPECT_EQ(p.sells[1].lots[0].date, "2022-01-01");
  EXPECT_NEAR(p.gross, 100, 0.01);
  // Gain −12 + 4 × 5 = 8 at 19 %.
  EXPECT_NEAR(p.realizedGain, 8, 0.01);
  EXPECT_NEAR(p.tax, 1.52, 0.002);
  EXPECT_NEAR(p.net, p.gross - p.tax, 1e-9);
}

TEST(Planner, NetTargetIsMetWithinACentByEveryStrategy) {
  // Every unit gains half its price: gross G pays 0.095 G, so net 500 needs G = 500 ÷ 0.905.
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 100, 5)}),
                                   position("B", 20, {lot("2023-01-01", 100, 10)})};
  for (const char* strategy : kStrategies) {
    SCOPED_TRACE(strategy);
    Plan p = withdrawalPlan(inputOf(rows, 500, "net", strategy));
    EXPECT_TRUE(p.achieved);
    EXPECT_NEAR(p.net, 500, 0.01);
    EXPECT_NEAR(p.gross, 500 / 0.905, 0.02);
  }
}

TEST(Planner, NetTargetBelowGrossWhenSalesRealiseLosses) {
  // Cost 20, worth 10: gross G realises −G, saving 0.19 G on a base of 10,000, so net 59.50
  // needs only G = 50 (5 units), by every strategy.
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 10, 20)})};
  for (const char* strategy : kStrategies) {
    SCOPED_TRACE(strategy);
    PlannerInput in = inputOf(rows, 59.5, "net", strategy);
    in.base = Gains{0, 10000};
    Plan p = withdrawalPlan(in);
    EXPECT_TRUE(p.achieved);
    EXPECT_NEAR(p.net, 59.5, 0.01);
    EXPECT_NEAR(soldOf(p, "A"), 5, 0.002);
    EXPECT_NEAR(p.tax, -9.5, 0.002);
  }
}

TEST(Planner, ShortfallLocksAndEmptyTarget) {
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 5, 5), lot("2023-06-01", 5, 5)})};
  rows[0].lots[1].lockedUntil = "2025-01-01";
  for (const char* strategy : kStrategies) {
    SCOPED_TRACE(strategy);
    Plan p = withdrawalPlan(inputOf(rows, 1000, "gross", strategy));
    EXPECT_FALSE(p.achieved);
    EXPECT_DOUBLE_EQ(soldOf(p, "A"), 5);  // the locked lot stays
    EXPECT_NEAR(p.gross, 50, 1e-9);
    Plan none = withdrawalPlan(inputOf(rows, 0, "net", strategy));
    EXPECT_TRUE(none.achieved);
    EXPECT_TRUE(none.sells.empty());
  }
}

TEST(Planner, PreferTransfersPushesTransferableGainsLast) {
  // T is a transferable fund with the smallest gain per euro; G gains more; L is transferable in loss.
  std::vector<LotPosition> rows = {position("G", 10, {lot("2023-01-01", 10, 5)}),
                                   position("T", 10, {lot("2023-01-01", 10, 9)}, true),
                                   position("L", 10, {lot("2023-01-01", 2, 12)}, true)};
  PlannerInput in = inputOf(rows, 70, "gross", "min-tax");
  in.preferTransfers = true;
  Plan p = withdrawalPlan(in);
  // L (20) first, then 50 of G although T gains less per euro.
  EXPECT_DOUBLE_EQ(soldOf(p, "L"), 2);  // a loss is not pushed back
  EXPECT_NEAR(soldOf(p, "G"), 5, 0.01);
  EXPECT_DOUBLE_EQ(soldOf(p, "T"), 0);
  in.preferTransfers = false;
  Plan q = withdrawalPlan(in);
  EXPECT_NEAR(soldOf(q, "T"), 5, 0.01);
  EXPECT_DOUBLE_EQ(soldOf(q, "G"), 0);
}

TEST(Planner, ProportionalWinnersAndLifoOrder) {
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 10, 9)}),
                                   position("B", 5, {lot("2023-01-01", 20, 1)})};
  Plan p = withdrawalPlan(inputOf(rows, 50, "gross", "proportional"));
  EXPECT_NEAR(soldOf(p, "A"), 2.5, 1e-9);  // 25 of A's 100
  EXPECT_NEAR(soldOf(p, "B"), 5, 1e-9);    // 25 of B's 100
  // Winners sells B (400 % up) before A (11 %).
  Plan w = withdrawalPlan(inputOf(rows, 50, "gross", "winners"));
  EXPECT_NEAR(soldOf(w, "B"), 10, 0.01);
  EXPECT_DOUBLE_EQ(soldOf(w, "A"), 0);

  std::vector<LotPosition> two = {position("A", 10, {lot("2020-01-01", 5, 1), lot("2024-01-01", 5, 9)})};
  PlannerInput in = inputOf(two, 30, "gross", "min-tax");
  in.method = "lifo";
  Plan l = withdrawalPlan(in);
  ASSERT_EQ(l.sells.size(), 1u);
  EXPECT_EQ(l.sells[0].lots[0].date, "2024-01-01");
  in.method = "fifo";
  EXPECT_EQ(withdrawalPlan(in).sells[0].lots[0].date, "2020-01-01");
}

TEST(Planner, ComparisonRecommendsTheCheapestAchievedPlan) {
  std::vector<LotPosition> rows = {position("A", 10, {lot("2023-01-01", 10, 9)}),
                                   position("B", 5, {lot("2023-01-01", 20, 1)})};
  Json c = compareStrategies(inputOf(rows, 50, "gross", "min-tax"));
  ASSERT_EQ(c["strategies"].size(), 3u);
  const Json& minTax = c["strategies"][0];
  const Json& winners = c["strategies"][1];
  EXPECT_EQ(minTax["label"], "Mínimo impuesto");
  EXPECT_TRUE(minTax["recommended"].get<bool>());
  EXPECT_FALSE(winners["recommended"].get<bool>());
  // Min-tax: 50 of A gains 5 (0.95 tax); winners: 10 of B gains 40 (7.60 tax).
  EXPECT_NEAR(winners["diffVsBest"].get<double>(), 7.6 - 0.95, 0.01);
  EXPECT_DOUBLE_EQ(winners["barPct"].get<double>(), 100);
  EXPECT_EQ(winners["assetsSold"], 1);
  EXPECT_EQ(winners["after"]["largest"].size(), 2u);
}

// Generated scopes where each position's later lots cost no more than its earlier ones, so that
// the lowest-gain front lot is always the cheapest next unit of tax: min-tax must then pay no more
// than the others, every plan holds its net target, and no locked lot is ever sold.
TEST(Planner, GeneratedScopesKeepThePlannersPromises) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<LotPosition> rows;
    double unlocked = 0;
    int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      double last = uni(5, 50), cost = uni(2, 80);
      std::vector<Lot> lots;
      int m = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < m; ++k) {
        lots.push_back(lot(("202" + std::to_string(k) + "-01-01").c_str(), std::floor(uni(1, 30)), cost));
        if (rng() % 5 == 0)
          lots.back().lockedUntil = "2025-06-01";
        else
          unlocked += lots.back().qty * last;
        cost *= uni(0.7, 1.0);
      }
      rows.push_back(position(("T" + std::to_string(i)).c_str(), last, std::move(lots)));
    }
    PlannerInput in = inputOf(rows, uni(0.1, 0.9) * unlocked, "net", "min-tax");
    in.setup = TaxSetup{regimeById("ES").brackets, std::nullopt, 0, false};
    in.base = Gains{0, uni(-2000, 8000)};
    std::map<std::string, Plan> plans;
    for (const char* s : kStrategies) {
      in.strategy = s;
      Plan p = withdrawalPlan(in);
      if (p.achieved) {
        EXPECT_NEAR(p.net, in.target, 0.01) << s;
      }
      for (const SaleRecord& sale : p.sells) {
        for (const SoldLot& sold : sale.lots) {
          for (const LotPosition& r : rows)
            for (const Lot& l : r.lots)
              if (r.ticker == sale.ticker && l.date == sold.date) {
                EXPECT_FALSE(isLocked(l, in.today)) << s;
              }
        }
      }
      plans[s] = std::move(p);
    }
    const Plan& best = plans["min-tax"];
    for (const char* other : {"winners", "proportional"})
      if (best.achieved && plans[other].achieved) {
        EXPECT_LE(best.tax, plans[other].tax + 0.02) << other;
      }
  }
}

}  // namespace
}  // namespace corvena::engine
