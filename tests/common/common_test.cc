/*
 * Checks four small shared helpers: rounding to cents, arithmetic on ISO dates and timestamps,
 * cutting UTF-8 text by characters, and the core lock's report that a thread is waiting for it.
 * The first three compare fixed inputs with fixed outputs. The lock test instead passes the lock
 * between two threads, with atomic flags marking how far each has got, so its steps only make
 * sense in the order written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/common/utf8.h"

namespace corvena {
namespace {

struct CentsCase {
  // Used as the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  double in;
  double out;
};

class RoundCents : public testing::TestWithParam<CentsCase> {};

TEST_P(RoundCents, Rounds) { EXPECT_DOUBLE_EQ(roundCents(GetParam().in), GetParam().out); }

// Halves round towards positive infinity, so -2.345 gives -2.34. In binary 1.005 * 100 is
// 100.49999999999999, which a plain round would turn into 1.00 instead of 1.01.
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
  // The day is cut to the length of the target month: February 2024 has no 31st, so the result is
  // the 29th.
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
  // The offset is taken off to reach UTC: 12:20:30 at +02:00 is 10:20:30Z.
  EXPECT_EQ(*msFromIso("2024-05-01T12:20:30+02:00"), *msFromIso("2024-05-01T10:20:30Z"));
  EXPECT_FALSE(msFromIso("2024-05-01X"));
}

// Counting and cutting by characters never splits a multi-byte character.
TEST(Utf8, CountsAndCutsByCharacter) {
  struct Case {
    std::string text;
    size_t chars;
    size_t cut;
    std::string head;
  };
  // A cut longer than the text returns it whole, and a cut of 0 returns nothing.
  const Case cases[] = {
      {"", 0, 2, ""},      {"abc", 3, 2, "ab"}, {"Ñandú", 5, 2, "Ña"},
      {"€🚀x", 3, 2, "€🚀"}, {"🚀", 1, 0, ""},     {"año", 3, 9, "año"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(charCount(c.text), c.chars) << c.text;
    EXPECT_EQ(firstChars(c.text, c.cut), c.head) << c.text;
  }
}

// Background work that takes the core lock piece by piece asks whether a thread is waiting
// for it: true exactly while one is blocked taking it, also when taking it back after a wait.
TEST(CoreLock, TellsWhileAnotherThreadWaitsForIt) {
  // The deadline makes a broken lock fail the test instead of hanging it.
  auto waitFor = [](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  EXPECT_FALSE(coreLockWanted());
  std::atomic<bool> inside{false}, waiting{false}, mainHolds{false}, retaken{false};
  std::thread other;
  {
    // Taken before the thread starts, so the thread is bound to block on its first line.
    CoreLock mine;
    other = std::thread([&] {
      CoreLock lock;
      inside = true;
      // The lock is free while this callback runs and is taken back before the call returns.
      waitUnlocked([&] {
        waiting = true;
        waitFor([&] { return mainHolds.load(); });
      });
      retaken = true;
    });
    ASSERT_TRUE(waitFor([] { return coreLockWanted(); }));
    EXPECT_FALSE(inside.load());
  }
  ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
  // The other thread is now polling mainHolds without asking for the lock, so nobody counts as
  // waiting.
  EXPECT_FALSE(coreLockWanted());
  {
    CoreLock again;
    // Set only once the lock is held here, so the other thread's attempt to take it back must
    // block.
    mainHolds = true;
    EXPECT_TRUE(waitFor([] { return coreLockWanted(); }));
    EXPECT_FALSE(retaken.load());
  }
  // Joined after the scope above has released the lock; inside it, the other thread could never
  // finish.
  other.join();
  EXPECT_TRUE(retaken.load());
  EXPECT_FALSE(coreLockWanted());
}

}  // namespace
}  // namespace corvena
