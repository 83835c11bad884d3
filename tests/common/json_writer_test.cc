// JsonWriter against the value type's own dump: the answers written as text must keep every byte
// the tree form gave, numbers and string escapes above all.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records_json.h"

namespace corvena {
namespace {

// The counterpart of Json(v): a double keeps its fraction mark even when integral, so 1.0 is
// written as 1.0.
std::string written(double v) {
  JsonWriter w;
  w.value(v);
  return w.take();
}

// The counterpart of the free function num(), whose output differs from value() for some inputs,
// such as negative zero.
std::string writtenNum(double v) {
  JsonWriter w;
  w.num(v);
  return w.take();
}

std::string written(const std::string& s) {
  JsonWriter w;
  w.value(s);
  return w.take();
}

// Doubles where the number format changes: integral values, the switches between plain and
// exponent form, signed zero, subnormals, the extremes, values with 17 significant digits.
std::vector<double> awkwardDoubles() {
  using L = std::numeric_limits<double>;
  // 9007199254740993 is 2^53 + 1, which no double holds, so that literal rounds to the entry
  // before it. 4503599627370495.5 lies just below 2^52, the last range where a half can still be
  // stored.
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.5,
                           0.1,
                           0.2 + 0.1,
                           1.0 / 3,
                           2.0 / 3,
                           100.0,
                           1e15,
                           1e16,
                           1e17,
                           1e20,
                           1e21,
                           1e22,
                           -1e21,
                           1e-4,
                           1e-5,
                           1e-6,
                           1e-7,
                           1.5e-7,
                           9.99e-5,
                           1.25e-5,
                           123456789012345678.0,
                           9007199254740992.0,
                           9007199254740993.0,
                           -9007199254740992.0,
                           4503599627370495.5,
                           12.34,
                           1234.5678,
                           0.30000000000000004,
                           5e-324,
                           -5e-324,
                           L::denorm_min(),
                           L::min(),
                           L::max(),
                           L::lowest(),
                           L::epsilon(),
                           2.2250738585072009e-308,
                           1.7976931348623157e308,
                           299792458.0,
                           1e300 * 1.1,
                           L::quiet_NaN(),
                           L::infinity(),
                           -L::infinity()};
  // Random bit patterns cover every exponent; random cents cover the usual amounts.
  std::mt19937_64 rng(12);
  // About one pattern in 2048 has all exponent bits set, so roughly ten of these are NaN or
  // infinite. The seed is fixed so that a failure can be repeated.
  for (int i = 0; i < 20000; ++i) v.push_back(std::bit_cast<double>(rng()));
  // The bounds are in cents: after the division the amounts run from -100,000,000.00 to
  // 100,000,000.00.
  std::uniform_int_distribution<int64_t> cents(-10'000'000'000, 10'000'000'000);
  for (int i = 0; i < 20000; ++i) v.push_back(static_cast<double>(cents(rng)) / 100);
  // Unlike the cents, these are not rounded to two decimals, so their shortest exact text tends to
  // be long.
  std::uniform_real_distribution<double> share(-200, 200);
  for (int i = 0; i < 5000; ++i) v.push_back(share(rng));
  return v;
}

// Each double goes through both paths, value() against Json(d) and num() against num(d), because a
// change to one can leave the other intact.
TEST(JsonWriterNumbers, DoublesAndNumAsTheTreeDumps) {
  int differences = 0;
  for (double d : awkwardDoubles()) {
    const std::string asFloat = dumpAnswer(Json(d));
    const std::string asNum = dumpAnswer(num(d));
    if (written(d) != asFloat || writtenNum(d) != asNum) {
      // Only the first ten mismatches are printed, in hexfloat so the exact bits can be recovered;
      // the counter still takes in the rest for the final check.
      if (++differences <= 10) {
        ADD_FAILURE() << std::hexfloat << d << ": tree " << asFloat << " / " << asNum << ", text " << written(d)
                      << " / " << writtenNum(d);
      }
    }
  }
  EXPECT_EQ(differences, 0);
  // The forms the interface relies on.
  EXPECT_EQ(written(1.0), "1.0");
  // The exponent carries its sign and at least two digits, hence e+21 and e-07.
  EXPECT_EQ(written(1e21), "1e+21");
  EXPECT_EQ(written(1e-7), "1e-07");
  // num() drops the sign of zero and writes NaN as null, since JSON has no NaN.
  EXPECT_EQ(writtenNum(-0.0), "0");
  EXPECT_EQ(writtenNum(12.5), "12.5");
  EXPECT_EQ(writtenNum(std::nan("")), "null");
}

TEST(JsonWriterNumbers, IntegersOfEveryWidth) {
  JsonWriter w;
  w.beginArray();
  // The largest uint64_t, 18446744073709551615, does not fit in int64_t, so signed and unsigned
  // values must not share one conversion. The calls chain because value() returns the writer,
  // which places the commas itself.
  w.value(std::numeric_limits<int64_t>::min()).value(std::numeric_limits<int64_t>::max());
  w.value(std::numeric_limits<uint64_t>::max()).value(0).value(-7).value(size_t{42}).value(int16_t{-300});
  w.endArray();
  Json tree = Json::array({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<uint64_t>::max(), 0, -7, size_t{42}, int16_t{-300}});
  EXPECT_EQ(w.take(), dumpAnswer(tree));
}

struct StringCase {
  // Ends up in the test name, so only letters, digits and underscores are allowed.
  const char* name;
  std::string text;
};

class JsonWriterStrings : public testing::TestWithParam<StringCase> {};

TEST_P(JsonWriterStrings, EscapedAsTheTreeDumps) {
  EXPECT_EQ(written(GetParam().text), dumpAnswer(Json(GetParam().text)));
}

// Built byte by byte because the first character is NUL, which would end a C string literal passed
// without its length.
std::string allControls() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f";
}

// The expected text comes from the tree's dump, so the cases with malformed UTF-8 fix no
// replacement here, only that both sides agree. nul_inside passes its length so that the text does
// not stop at the NUL. In cut_then_ascii the literal is split because a hex escape would otherwise
// swallow the A as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriterStrings,
    testing::Values(StringCase{"empty", ""}, StringCase{"plain", "Cartera 1"},
                    StringCase{"quotes_and_backslashes", R"(a"b\c\\"d/)"}, StringCase{"controls", allControls()},
                    StringCase{"nul_inside", std::string("a\0b", 3)}, StringCase{"two_three_four_bytes", "Ñandú € 𝄞 ✓"},
                    StringCase{"lone_continuation", "a\x80z"}, StringCase{"overlong_two", "\xC0\xAF"},
                    StringCase{"overlong_three", "\xE0\x80\x80"}, StringCase{"surrogate", "\xED\xA0\x80x"},
                    StringCase{"past_max", "\xF4\x90\x80\x80"}, StringCase{"lead_f5", "\xF5\x80"},
                    StringCase{"cut_at_end", "precio \xE2\x82"},
                    StringCase{"cut_then_ascii",
                               "\xE2\x82"
                               "A"},
                    StringCase{"lead_after_lead", "\xC3\xC3\xA9"}, StringCase{"cut_four_then_quote", "\xF0\x9F\x98\""},
                    StringCase{"highest_valid", "\xF4\x8F\xBF\xBF"},
                    StringCase{"bom",
                               "\xEF\xBB\xBF"
                               "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Random strings over the bytes where UTF-8 decoding and escaping decide something.
TEST(JsonWriterStringsRandom, SameAsTheTreeOverRandomBytes) {
  // The high bytes sit at the edges of the UTF-8 ranges. After e0 the second byte must be a0 to
  // bf, after ed 80 to 9f, after f0 90 to bf, after f4 80 to 8f, so 8f/90 and 9f/a0 each straddle
  // a limit. The length 11 must match the first literal if its characters change.
  const std::string alphabet = std::string("aZ \"\\/\n\t\x01\x1f\x7f", 11) +
                               "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xee\xef\xf0\xf1\xf3\xf4\xf5\xff";
  std::mt19937 rng(7);
  // Both bounds are inclusive, hence the size minus one; a length of 0 also tries the empty
  // string.
  std::uniform_int_distribution<size_t> length(0, 12), pick(0, alphabet.size() - 1);
  int differences = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string s;
    for (size_t n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
    // The counter rises only on a mismatch, since && skips the right side when the texts agree.
    if (written(s) != dumpAnswer(Json(s)) && ++differences <= 5) {
      std::string hex;
      // Read as unsigned char so that byte 0xC3 prints as 195 and not as a negative number where
      // char is signed.
      for (unsigned char c : s) hex += std::to_string(c) + " ";
      ADD_FAILURE() << "bytes " << hex;
    }
  }
  EXPECT_EQ(differences, 0);
}

// Both sides build the same document, one by calls in sequence and one as a tree, so misplaced
// commas, brackets or key escapes show up as a text difference.
TEST(JsonWriterStructure, NestedContainersKeysAndBuiltValues) {
  JsonWriter w;
  w.beginObject();
  w.key("empty object").beginObject().endObject();
  w.key("empty list").beginArray().endArray();
  w.key("k\"ey\n").beginArray();
  w.beginObject().member("a", 1).member("b", "x").endObject();
  w.beginArray().value(true).value(false).value(nullptr).endArray();
  w.num(2.5).value(2.0);
  w.endArray();
  // A finished tree is placed in the middle of the written text, and the member after it checks
  // that the writer still adds its comma.
  w.key("built").json(Json{{"z", 1}, {"a", Json::array({1.5, "é"})}});
  w.member("last", std::string("\xff"));
  w.endObject();
  // Equality also depends on key order: the writer emits members as called, so the tree must keep
  // insertion order. Sorted keys would put "empty list" before "empty object".
  Json tree = Json::object();
  tree["empty object"] = Json::object();
  tree["empty list"] = Json::array();
  tree["k\"ey\n"] = Json::array({Json{{"a", 1}, {"b", "x"}}, Json::array({true, false, nullptr}), num(2.5), 2.0});
  tree["built"] = Json{{"z", 1}, {"a", Json::array({1.5, "é"})}};
  tree["last"] = "\xff";
  EXPECT_EQ(w.take(), dumpAnswer(tree));
}

TEST(TransactionText, SameAsItsTreeAtAFactor) {
  // Leaves the optional fields at their defaults, so both forms must agree on how unset ones
  // appear.
  Transaction bare;
  bare.id = "t1", bare.walletId = "w", bare.date = "2024-01-31", bare.type = "Compra", bare.ticker = "ABC";
  bare.qty = 3, bare.price = 10.1, bare.commission = 0.35, bare.total = 30.65;
  Transaction full = bare;
  // The note holds a quote, a newline and a lead byte with nothing after it, so escaping and
  // malformed UTF-8 are tested inside a record too.
  full.withholding = 1.5, full.notes = "nota \"x\"\n\xC3", full.lockedUntil = "2025-01-01", full.transferId = "tr";
  for (const Transaction& t : {bare, full}) {
    // Factors other than 1 turn tidy amounts into long fractions, such as 30.65 / 3 = 10.21666...,
    // where a difference in scaling or rounding between the two forms would show.
    for (double factor : {1.0, 0.9137, 1.0 / 3}) {
      JsonWriter w;
      writeJson(w, t, factor);
      EXPECT_EQ(w.take(), dumpAnswer(toJson(t, factor))) << factor;
    }
  }
}

}  // namespace
}  // namespace corvena
