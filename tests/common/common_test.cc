#include <gtest/gtest.h>

#include <cmath>

#include "core/common/dates.h"
#include "core/common/money.h"

namespace corvena {
namespace {

struct CentsCase {
  const char* name;
  double in;
  double out;
};

class RoundCents : public testing::TestWithParam<CentsCase> {};

TEST_P(RoundCents, Rounds) { EXPECT_DOUBLE_EQ(roundCents(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cases, RoundCents,
                         testing::Values(CentsCase{"half_up", 12.345, 12.35}, CentsCase{"binary_noise", 1.005, 1.01},
                                         CentsCase{"negative_half_goes_up", -2.345, -2.34},
                                         CentsCase{"product_noise", 0.1 * 3, 0.3},
                                         CentsCase{"nan_is_zero", std::nan(""), 0},
                                         CentsCase{"inf_is_zero", INFINITY, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dates, CivilRoundTripAndArithmetic) {
  EXPECT_EQ(dateFromDayNumber(*dayNumber("2024-02-29")), "2024-02-29");
  EXPECT_EQ(addDays("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(addDays("2023-12-31", 1), "2024-01-01");
  EXPECT_EQ(addMonths("2024-03-31", -1), "2024-02-29");
  EXPECT_EQ(addMonths("2023-01-31", -13), "2021-12-31");
  EXPECT_EQ(weekday("2024-06-01"), 6);  // a Saturday
  EXPECT_FALSE(isIsoDate("2024-02-30"));
  EXPECT_FALSE(isIsoDate("2024-2-03"));
}

TEST(Dates, Timestamps) {
  EXPECT_EQ(isoFromMs(0), "1970-01-01T00:00:00.000Z");
  auto ms = msFromIso("2024-05-01T10:20:30.123Z");
  ASSERT_TRUE(ms);
  EXPECT_EQ(isoFromMs(*ms), "2024-05-01T10:20:30.123Z");
  EXPECT_EQ(*msFromIso("2024-05-01T12:20:30+02:00"), *msFromIso("2024-05-01T10:20:30Z"));
  EXPECT_FALSE(msFromIso("2024-05-01X"));
}

}  // namespace
}  // namespace corvena
