// Dates of stored records as integers, for replays that compare many of them: a text of the form
// DDDD-DD-DD (ten characters, digits and two dashes) becomes yyyymmdd, and for such texts the
// order of the numbers is the order of the texts, so a sort or a cut-off by number gives exactly
// what the comparison of the texts gives. Any other text (a synchronised row may carry one) has
// no key, and the callers then compare the texts.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace corvena::engine
