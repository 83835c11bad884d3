// The transfer rule: the checks a requested transfer passes, in their order and with their
// messages, and the legs' amounts (units, price, carried cost, incoming total).
#include "core/engine/transfers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvena::engine {
namespace {

// No comparison with NaN holds, so a range check that only looks for values too small or too large
// would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is not NaN, yet the commission row expects the same message for it, so the check must
// ask for a finite value.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kSellQty = "sellQty debe estar entre 0 y la cantidad disponible";
constexpr const char* kCommission = "commission debe ser un número";
constexpr const char* kMarketPrice = "marketPrice debe ser un número";

// One row of the table. An ask is filled by position: units in, units out (nullopt for everything
// available), commission, market price, kept price. A basis is the units available, then the cost
// per unit. The expected amounts default to 0, so a refused row can end at its message.
struct AmountsCase {
  const char* name;
  TransferBasis basis;
  TransferAsk ask;
  const char* error;  // null: accepted with the amounts below
  double unitsOut = 0, price = 0, carried = 0, incomingTotal = 0;
};

class TransferAmountsTest : public ::testing::TestWithParam<AmountsCase> {};

TEST_P(TransferAmountsTest, ChecksInOrderThenCarriesTheCost) {
  const AmountsCase& c = GetParam();
  Result<TransferAmounts> r = transferAmounts(c.basis, c.ask);
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.error);
    return;
  }
  // ASSERT ends the test on a refusal, before the lines below read amounts from the result.
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_DOUBLE_EQ(r->unitsOut, c.unitsOut);
  EXPECT_DOUBLE_EQ(r->unitsIn, c.ask.unitsIn);
  EXPECT_DOUBLE_EQ(r->commission, c.ask.commission);
  EXPECT_DOUBLE_EQ(r->price, c.price);
  EXPECT_DOUBLE_EQ(r->carried, c.carried);
  EXPECT_DOUBLE_EQ(r->incomingTotal, c.incomingTotal);
}

INSTANTIATE_TEST_SUITE_P(
    Asks, TransferAmountsTest,
    ::testing::Values(
        AmountsCase{
            "NoUnitsOutMovesEverythingAvailable", {4, 2.5}, {3, std::nullopt, 1.25, 0, 0}, nullptr, 4, 0, 10, 11.25},
        AmountsCase{"UnitsWithinTheToleranceOfAvailable", {4.9999999995, 2}, {5, 5.0, 0, 0, 0}, nullptr, 5, 0, 10, 10},
        AmountsCase{"MoreUnitsThanAvailable", {4.9999999995, 2}, {5, 5.1, 0, 0, 0}, kSellQty},
        AmountsCase{"NoUnitsOut", {4, 2}, {1, 0.0, 0, 0, 0}, kSellQty},
        AmountsCase{"NegativeUnitsOut", {4, 2}, {1, -1.0, 0, 0, 0}, kSellQty},
        AmountsCase{"UnitsOutNotANumber", {4, 2}, {1, kNaN, 0, 0, 0}, kSellQty},
        AmountsCase{"NothingAvailableToMoveWhole", {0, 0}, {1, std::nullopt, 0, 0, 0}, kSellQty},
        AmountsCase{"CommissionNotANumber", {4, 2}, {1, 1.0, kNaN, 0, 0}, kCommission},
        AmountsCase{"CommissionInfinite", {4, 2}, {1, 1.0, kInf, 0, 0}, kCommission},
        AmountsCase{"MarketPriceNotANumber", {4, 2}, {1, 1.0, 0, kNaN, 0}, kMarketPrice},
        AmountsCase{"UnitsOutCheckedBeforeTheCommission", {4, 2}, {1, 9.0, kNaN, kNaN, 0}, kSellQty},
        AmountsCase{"CommissionCheckedBeforeTheMarketPrice", {4, 2}, {1, 1.0, kNaN, kNaN, 0}, kCommission},
        AmountsCase{"MarketPriceAboveZeroIsThePrice", {4, 2}, {1, 2.0, 0, 21.5, 9}, nullptr, 2, 21.5, 4, 4},
        AmountsCase{"OtherwiseTheKeptPrice", {4, 2}, {1, 2.0, 0, -3, 9}, nullptr, 2, 9, 4, 4},
        // 3 × 3.335 is 10.004999… in binary; the cents rule reads it at 12 digits and rounds up.
        AmountsCase{"CarriedCostInCentsHalfUp", {3, 3.335}, {1, std::nullopt, 0, 0, 0}, nullptr, 3, 0, 10.01, 10.01},
        AmountsCase{
            "IncomingTotalRoundsTheSum", {3, 3.335}, {1, std::nullopt, 0.005, 0, 0}, nullptr, 3, 0, 10.01, 10.02}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferChecks, UnitsInAndSourcePosition) {
  for (double units : {0.0, -1.0, kNaN}) {
    Status s = checkUnitsIn(units);
    ASSERT_FALSE(s.ok()) << units;
    EXPECT_EQ(s.message(), "buyQty debe ser > 0");
  }
  // Units in have no tolerance around zero, unlike the source position below.
  EXPECT_TRUE(checkUnitsIn(1e-12).ok());

  // 1e-10 counts as nothing held and 2e-10 as a position, so the limit lies between them.
  for (double held : {0.0, 1e-10}) {
    Status s = checkSourceHolds(TransferBasis{held, 5});
    ASSERT_FALSE(s.ok()) << held;
    EXPECT_EQ(s.message(), "Posición de origen no encontrada");
  }
  EXPECT_TRUE(checkSourceHolds(TransferBasis{2e-10, 5}).ok());
}

}  // namespace
}  // namespace corvena::engine
