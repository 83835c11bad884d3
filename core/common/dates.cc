/*
 * Turns date texts into day numbers counted from 1970-01-01, does the arithmetic on those integers
 * and formats the result back. parseDate is the strict gate for the date functions that take text,
 * and each of them decides what an unreadable date gives: nothing, the text unchanged or a neutral
 * number. The millisecond functions build on the same day numbers and work in UTC.
 */
#include "core/common/dates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvena {
namespace {

// Reads exactly n digits, with no sign or spaces, and writes the result only on success.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// 2000 is a leap year and 1900 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && isLeapYear(y)) return 29;
  // Needs m of at least 1; a month above 12 wraps round, so 13 counts as January.
  return kDays[(m - 1) % 12];
}

std::optional<Ymd> parseDate(std::string_view s) {
  // The fixed length makes zero padding compulsory: 2024-1-5 is refused.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  Ymd r;
  if (!digits(s, 0, 4, &r.y) || !digits(s, 5, 2, &r.m) || !digits(s, 8, 2, &r.d)) return std::nullopt;
  // The month is checked before the day, so daysInMonth gets only 1 to 12 here.
  if (r.m < 1 || r.m > 12 || r.d < 1 || r.d > daysInMonth(r.y, r.m)) return std::nullopt;
  return r;
}

bool isIsoDate(std::string_view text) { return parseDate(text).has_value(); }

std::string formatDate(const Ymd& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.y, v.m, v.d);
  return buf;
}

// Howard Hinnant's civil-date algorithms.
int64_t daysFromCivil(const Ymd& v) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // falls at the very end. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 gives 0.
  int64_t y = v.y - (v.m <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (v.m + 9) % 12;
  // Days before the month, counted from March: April has mp 1 and gives 155 / 5 = 31.
  const int64_t doy = (153 * mp + 2) / 5 + v.d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Ymd civilFromDays(int64_t z) {
  z += 719468;
  // Integer division truncates towards zero, so negative values are shifted first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this leaves
  // 145999 and so year 399 rather than 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Ymd r;
  r.d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Back from March-based months: 0 is March, 10 is January and 11 is February.
  r.m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  r.y = static_cast<int>(yoe + era * 400 + (r.m <= 2 ? 1 : 0));
  return r;
}

std::optional<int64_t> dayNumber(std::string_view date) {
  auto p = parseDate(date);
  if (!p) return std::nullopt;
  return daysFromCivil(*p);
}

std::string dateFromDayNumber(int64_t days) { return formatDate(civilFromDays(days)); }

// A date that cannot be read comes back unchanged.
std::string addDays(std::string_view date, int64_t days) {
  auto n = dayNumber(date);
  if (!n) return std::string(date);
  return dateFromDayNumber(*n + days);
}

std::string addMonths(std::string_view date, int months) {
  auto p = parseDate(date);
  if (!p) return std::string(date);
  // Counts in whole months, then cuts the day to the length of the target month: 2024-01-31 plus
  // one month gives 2024-02-29. Going back one month from there gives 2024-01-29, so the step
  // cannot always be undone.
  int total = p->y * 12 + (p->m - 1) + months;
  Ymd r;
  r.y = total / 12;
  r.m = total % 12 + 1;
  if (total < 0) {  // keep the arithmetic sane for negative totals
    r.y = (total - 11) / 12;
    r.m = total - r.y * 12 + 1;
  }
  r.d = std::min(p->d, daysInMonth(r.y, r.m));
  return formatDate(r);
}

int weekday(std::string_view date) {
  // 0 is Sunday. An unreadable date counts as day 0 and so gives 4, Thursday.
  auto n = dayNumber(date).value_or(0);
  int64_t w = (n + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder keeps the sign of a negative day number: day -5 gives -1, which becomes 6,
  // Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// Negative when b is before a, and 0 when either date cannot be read.
double yearsBetween(std::string_view a, std::string_view b) {
  auto da = dayNumber(a), db = dayNumber(b);
  if (!da || !db) return 0;
  return static_cast<double>(*db - *da) / 365.25;
}

std::string isoFromMs(int64_t ms) {
  // Rounds down for times before 1970 so that the rest of the day is never negative: -1 gives day
  // -1 and 86399999 ms, which is 1969-12-31T23:59:59.999Z.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  Ymd d = civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.y, d.m, d.d, static_cast<int>(rest / 3600000),
                static_cast<int>(rest / 60000 % 60), static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buf;
}

std::optional<int64_t> msFromDate(std::string_view date) {
  auto n = dayNumber(date);
  if (!n) return std::nullopt;
  return *n * 86400000;
}

// Takes a date alone, or a date with hours and minutes and optionally seconds, a fraction and a
// zone. A time without a zone counts as UTC, and anything left over at the end makes the whole
// text unreadable.
std::optional<int64_t> msFromIso(std::string_view s) {
  auto base = msFromDate(s.substr(0, std::min<size_t>(10, s.size())));
  if (!base) return std::nullopt;
  if (s.size() == 10) return base;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  int hh = 0, mm = 0, ss = 0, frac = 0;
  if (!digits(s, 11, 2, &hh) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, &mm)) return std::nullopt;
  size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, &ss)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      size_t start = ++pos;
      // The first digit is worth 100 ms, so .5 gives 500. From the fourth digit on the scale is 0,
      // so .1239 gives 123.
      int scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        frac += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  // Second 60 is let through for leap seconds and comes out as the start of the next minute.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  int64_t offset = 0;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
    } else if ((s[pos] == '+' || s[pos] == '-') && s.size() == pos + 6 && s[pos + 3] == ':') {
      int oh = 0, om = 0;
      if (!digits(s, pos + 1, 2, &oh) || !digits(s, pos + 4, 2, &om)) return std::nullopt;
      // Signed so that it can be subtracted at the end: 12:00+02:00 becomes 10:00 UTC.
      offset = (oh * 60 + om) * 60000LL * (s[pos] == '+' ? 1 : -1);
    } else {
      return std::nullopt;
    }
  }
  return *base + ((hh * 60 + mm) * 60 + ss) * 1000LL + frac - offset;
}

}  // namespace corvena
