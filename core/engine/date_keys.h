// Dates of stored records compared quickly, for replays that compare many of them. As integers: a text of the form
// DDDD-DD-DD (ten characters, digits and two dashes) becomes yyyymmdd, and for such texts the
// order of the numbers is the order of the texts, so a sort or a cut-off by number gives exactly
// what the comparison of the texts gives. Any other text (a synchronised row may carry one) has
// no key, and the callers then compare the texts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/common/dates.h"

namespace corvena::engine {

inline constexpr int32_t kNoDateKey = -1;

inline int32_t orderedDateKey(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return kNoDateKey;
  int32_t key = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    const char c = d[i];
    if (c < '0' || c > '9') return kNoDateKey;
    key = key * 10 + (c - '0');
  }
  return key;
}

// isIsoDate of core/common/dates.h (the form, a month 1–12 and a day of that month), without
// building the parsed record: for walks over every price row.
inline bool isCalendarDate(std::string_view d) {
  const int32_t key = orderedDateKey(d);
  if (key == kNoDateKey) return false;
  const int y = key / 10000, m = key / 100 % 100, day = key % 100;
  return m >= 1 && m <= 12 && day >= 1 && day <= daysInMonth(y, m);
}

// The comparisons of two texts as std::string makes them (bytes as unsigned, shorter first on a
// tie), read as one 8-byte and one 2-byte word when both have ten characters, as every stored
// date has: the replays compare dates millions of times per request, and a call to memcmp for
// each costs more than the comparison itself.
namespace detail {
inline bool tenBytes(std::string_view a, std::string_view b) {
  return std::endian::native == std::endian::little && a.size() == 10 && b.size() == 10;
}
// a ⋚ b for ten bytes each: negative, 0 or positive.
inline int compareTen(const char* a, const char* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  uint16_t p, q;
  std::memcpy(&p, a + 8, 2);
  std::memcpy(&q, b + 8, 2);
  return static_cast<int>(__builtin_bswap16(p)) - static_cast<int>(__builtin_bswap16(q));
}
}  // namespace detail

inline bool textLess(std::string_view a, std::string_view b) {
  return detail::tenBytes(a, b) ? detail::compareTen(a.data(), b.data()) < 0 : a < b;
}
inline bool textLessEq(std::string_view a, std::string_view b) {
  return detail::tenBytes(a, b) ? detail::compareTen(a.data(), b.data()) <= 0 : a <= b;
}
inline bool textEq(std::string_view a, std::string_view b) {
  return detail::tenBytes(a, b) ? detail::compareTen(a.data(), b.data()) == 0 : a == b;
}

}  // namespace corvena::engine
