#include "core/engine/date_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvena::engine {
namespace {

// The quick comparisons must answer exactly what the comparison of the texts answers, for dates
// and for anything else a synchronised row may carry (other lengths, bytes above 0x7f, texts
// that differ only in their last two bytes).
TEST(DateKeys, QuickComparisonsAnswerAsTheTexts) {
  std::vector<std::string> texts = {"2024-01-31",
                                    "2024-01-30",
                                    "2024-02-01",
                                    "2023-12-31",
                                    "2024-01-3",
                                    "2024-01-311",
                                    "",
                                    "2024-01-31T",
                                    "2024-01-3\xff",
                                    "\xff"
                                    "024-01-31",
                                    "2024-01-31",
                                    "9999-99-99",
                                    "0000-00-00",
                                    "2024/01/31",
                                    "abcdefghij"};
  std::mt19937 rng(3);
  const std::string alphabet = std::string("0129-") + "\x7f\x80\xfe";
  for (int i = 0; i < 300; ++i) {
    std::string t(i % 10 == 0 ? 9 : 10, '0');
    for (char& c : t) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    texts.push_back(t);
  }
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      ASSERT_EQ(textLess(a, b), a < b) << a << " / " << b;
      ASSERT_EQ(textLessEq(a, b), a <= b) << a << " / " << b;
      ASSERT_EQ(textEq(a, b), a == b) << a << " / " << b;
    }
  }
}

TEST(DateKeys, IntegerKeysOnlyForTheDateForm) {
  EXPECT_EQ(orderedDateKey("2024-03-09"), 20240309);
  EXPECT_EQ(orderedDateKey("0001-00-99"), 10099);  // the form alone counts, not the calendar
  for (const char* other : {"2024-3-09", "2024-03-09T", "2024/03/09", "2024-03-0x", "", "+024-03-09"}) {
    EXPECT_EQ(orderedDateKey(other), kNoDateKey) << other;
  }
  // Where both have keys, the keys are ordered as the texts.
  const char* dates[] = {"1999-12-31", "2000-01-01", "2000-01-10", "2000-10-01", "2024-02-29"};
  for (const char* a : dates) {
    for (const char* b : dates) EXPECT_EQ(orderedDateKey(a) < orderedDateKey(b), std::string(a) < b) << a << b;
  }
}

TEST(DateKeys, CalendarDatesAsIsIsoDate) {
  std::vector<std::string> texts = {
      "2024-02-29", "2023-02-29", "2000-02-29", "1900-02-29", "2024-04-31", "2024-04-30", "2024-13-01",  "2024-00-10",
      "2024-01-00", "2024-12-31", "0000-01-01", "9999-12-31", "2024-1-010", "2024-01-1a", "2024-01-01 ", ""};
  for (int64_t day = *dayNumber("2019-12-25"); day < *dayNumber("2021-01-05"); ++day)
    texts.push_back(dateFromDayNumber(day));
  for (const std::string& t : texts) EXPECT_EQ(isCalendarDate(t), isIsoDate(t)) << t;
}

}  // namespace
}  // namespace corvena::engine
