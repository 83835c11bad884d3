/*
 * Pins the rules that depend on a transaction's kind: the amounts to store, the changes of kind
 * allowed and the kinds each predicate accepts. Two tables drive storedAmounts and sameKindGroup,
 * and a loop over kAllKinds checks that names convert back to their kinds and collects what the
 * predicates accept. The last test covers two small calculations and their limits.
 */
#include "core/engine/kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace corvena::engine {
namespace {

// For money-only kinds the amount arrives in qty and must come back as total, with a stored
// quantity of 0.
struct AmountCase {
  const char* name;
  std::string_view type;
  double qty, price, commission;
  std::optional<double> withholding;
  double storedQty, total;
  std::optional<double> storedWithholding;
};

class StoredAmountsTest : public testing::TestWithParam<AmountCase> {};

TEST_P(StoredAmountsTest, FollowsTheKindsRule) {
  const auto& c = GetParam();
  StoredAmounts s = storedAmounts(c.type, c.qty, c.price, c.commission, c.withholding);
  EXPECT_DOUBLE_EQ(s.qty, c.storedQty);
  EXPECT_DOUBLE_EQ(s.total, c.total);
  // Compared as optionals, so a withholding of 0 and an absent one are different results.
  EXPECT_EQ(s.withholding, c.storedWithholding);
}

// Half cents go up although doubles cannot hold them exactly: 3 × 0.335 = 1.005 gives 1.01, and
// 12.345 gives 12.35. The deposit ignores its price and commission. Withholding stays for the
// dividend, is dropped for a buy or a deposit, and a zero is dropped even for interest.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredAmountsTest,
    testing::Values(
        AmountCase{"buy_adds_commission", kCompra, 10, 5, 1, std::nullopt, 10, 51, std::nullopt},
        AmountCase{"sale_subtracts_commission", kVenta, 10, 5, 1, std::nullopt, 10, 49, std::nullopt},
        AmountCase{"buy_rounds_to_cents", kCompra, 3, 0.335, 0, std::nullopt, 3, 1.01, std::nullopt},
        AmountCase{"reinvestment_like_buy", kReinversion, 2, 7.5, 0, std::nullopt, 2, 15, std::nullopt},
        AmountCase{"transfer_in_adds_commission", kTraspasoEntrada, 4, 10, 2, std::nullopt, 4, 42, std::nullopt},
        AmountCase{"dividend_amount_from_qty_half_cent_up", kDividendo, 12.345, 0, 0, 1.5, 0, 12.35, 1.5},
        AmountCase{"interest_zero_withholding_dropped", kInteres, 8, 0, 0, 0, 0, 8, std::nullopt},
        AmountCase{"deposit_has_no_withholding", kIngreso, 100, 3, 1, 5, 0, 100, std::nullopt},
        AmountCase{"capital_return_amount", kDevolucionCapital, 20.004, 9, 0, std::nullopt, 0, 20, std::nullopt},
        AmountCase{"withdrawal_amount", kReintegro, 50, 0, 0, std::nullopt, 0, 50, std::nullopt},
        AmountCase{"buy_withholding_dropped", kCompra, 1, 1, 0, 3, 1, 1, std::nullopt},
        AmountCase{"split_total_zero", kSplit, 3, 9, 1, std::nullopt, 3, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct GroupCase {
  const char* name;
  std::string_view from, to;
  bool allowed;
};

class KindGroupTest : public testing::TestWithParam<GroupCase> {};

TEST_P(KindGroupTest, ChangesOnlyWithinGroup) {
  EXPECT_EQ(sameKindGroup(GetParam().from, GetParam().to), GetParam().allowed);
}

// Trades mix with trades, income with income, and deposits with withdrawals. The two legs of a
// transfer cannot be swapped. An unknown text is refused even against itself, so equal strings are
// not enough to pass.
INSTANTIATE_TEST_SUITE_P(Cases, KindGroupTest,
                         testing::Values(GroupCase{"sale_to_buy", kVenta, kCompra, true},
                                         GroupCase{"reinvestment_to_sale", kReinversion, kVenta, true},
                                         GroupCase{"dividend_to_interest", kDividendo, kInteres, true},
                                         GroupCase{"deposit_to_withdrawal", kIngreso, kReintegro, true},
                                         GroupCase{"dividend_to_buy", kDividendo, kCompra, false},
                                         GroupCase{"capital_return_to_dividend", kDevolucionCapital, kDividendo, false},
                                         GroupCase{"transfer_out_to_in", kTraspasoSalida, kTraspasoEntrada, false},
                                         GroupCase{"split_to_itself", kSplit, kSplit, true},
                                         GroupCase{"unknown_kind", "Regalo", "Regalo", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Loops over kAllKinds, so a kind added there needs a name that reads back and an explanation; if
// a predicate accepts it, the expected sets must change too.
TEST(Kinds, PredicatesSplitTheElevenKinds) {
  std::set<Kind> cashFlow, moneyOnly, transfer;
  for (Kind k : kAllKinds) {
    EXPECT_EQ(kindOf(kindName(k)), k);
    EXPECT_FALSE(kindExplanation(k).empty());
    if (isCashFlowKind(k)) cashFlow.insert(k);
    if (isMoneyOnlyKind(k)) moneyOnly.insert(k);
    if (isTransferKind(k)) transfer.insert(k);
  }
  // Whole sets are compared, so an extra kind fails like a missing one. Capital return is the one
  // kind that is money-only without being cash flow.
  EXPECT_EQ(cashFlow, (std::set<Kind>{Kind::kDividendo, Kind::kInteres, Kind::kIngreso, Kind::kReintegro}));
  EXPECT_EQ(moneyOnly, (std::set<Kind>{Kind::kDividendo, Kind::kInteres, Kind::kDevolucionCapital, Kind::kIngreso,
                                       Kind::kReintegro}));
  EXPECT_EQ(transfer, (std::set<Kind>{Kind::kTraspasoSalida, Kind::kTraspasoEntrada}));
  // isCashKind takes the stored text and is narrower than isCashFlowKind: a dividend passes the
  // second but not the first.
  EXPECT_TRUE(isCashKind("Ingreso"));
  EXPECT_FALSE(isCashKind("Dividendo"));
  EXPECT_EQ(kindOf("compra"), Kind::kUnknown);  // stored literals are exact
  EXPECT_EQ(kindShortLabel(Kind::kDevolucionCapital), "Devolución");
  EXPECT_EQ(kindExplanation(Kind::kSplit),
            "La empresa divide cada acción en varias. Tienes más acciones, pero el valor total no cambia.");
}

// netIncome(2, 3) stops at 0 instead of giving −1, and splitFactor(3, 0) gives 0 instead of an
// infinite factor.
TEST(Kinds, FormHelpers) {
  EXPECT_DOUBLE_EQ(netIncome(10, 2.5), 7.5);
  EXPECT_DOUBLE_EQ(netIncome(2, 3), 0);
  EXPECT_DOUBLE_EQ(splitFactor(3, 1), 3);
  EXPECT_DOUBLE_EQ(splitFactor(3, 0), 0);
}

}  // namespace
}  // namespace corvena::engine
