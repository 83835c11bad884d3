/*
 * Does month arithmetic on text dates by turning a month into one running number, year × 12 +
 * month − 1, and back. Month keys are read by parseYm and written by ymText, while day-level
 * results go through the shared date helpers. The label, range, shift and month-end functions
 * answer unreadable text with an empty or unchanged result.
 */
#include "core/engine/months.h"

#include <cstdio>
#include <optional>

#include "core/common/dates.h"

namespace corvena::engine {
namespace {

const char* const kLabels[12] = {"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};

std::string ymText(int y, int m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  return buf;
}

// The year and month of a "YYYY-MM" key or of a full date; nothing for any other text (a
// stored date is checked when entered, but a synchronised database may bring any text).
std::optional<Ymd> parseYm(std::string_view ym) {
  auto digitsAt = [&](size_t pos, size_t n, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (i >= ym.size() || ym[i] < '0' || ym[i] > '9') return false;
      out = out * 10 + (ym[i] - '0');
    }
    return true;
  };
  Ymd r;
  // The length test must come first, since it guards ym[4]. Text after the seventh character is
  // ignored, which is how a full date passes as a month.
  if (ym.size() < 7 || ym[4] != '-' || !digitsAt(0, 4, r.y) || !digitsAt(5, 2, r.m) || r.m < 1 || r.m > 12) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

const char* monthLabel(int month) { return month >= 1 && month <= 12 ? kLabels[month - 1] : ""; }

std::string monthLabelOf(std::string_view ym) {
  auto p = parseYm(ym);
  return p ? monthLabel(p->m) : "";
}

std::string yearMonth(std::string_view date) { return std::string(date.substr(0, 7)); }

std::vector<std::string> monthRange(std::string_view from, std::string_view to) {
  std::vector<std::string> out;
  auto pa = parseYm(from), pb = parseYm(to);
  if (!pa || !pb) return out;
  Ymd a = *pa, b = *pb;
  for (int y = a.y, m = a.m; y < b.y || (y == b.y && m <= b.m);) {
    out.push_back(ymText(y, m));
    if (++m > 12) m = 1, ++y;
  }
  return out;
}

std::string shiftMonth(std::string_view ym, int months) {
  auto p = parseYm(ym);
  if (!p) return "";
  // Months count from 0 here so that division and remainder split cleanly: "2024-01" moved by −1
  // gives 24287, which is year 2023, remainder 11, so "2023-12".
  int n = p->y * 12 + (p->m - 1) + months;
  return ymText(n / 12, n % 12 + 1);
}

std::string monthEnd(std::string_view ym) {
  auto p = parseYm(ym);
  if (!p) return std::string(ym);
  Ymd r = *p;
  r.d = daysInMonth(r.y, r.m);
  return formatDate(r);
}

std::string shiftMonthsRolling(std::string_view date, int months) {
  auto p = parseDate(date);
  if (!p) return std::string(date);
  int index = p->y * 12 + (p->m - 1) + months;
  Ymd first{index / 12, index % 12 + 1, 1};
  // Counting days from the first of the target month produces the rollover: day 31 adds 30 days,
  // which runs past the end of a shorter month.
  return addDays(formatDate(first), p->d - 1);
}

std::string shiftYearsRolling(std::string_view date, int years) { return shiftMonthsRolling(date, years * 12); }

PeriodStarts periodStarts(std::string_view refDate) {
  PeriodStarts s;
  s.d = addDays(refDate, -1);
  s.w = addDays(refDate, -7);
  s.m = shiftMonthsRolling(refDate, -1);
  auto p = parseDate(refDate);
  // An unreadable reference date falls back to 1970, giving 1969-12-31.
  s.ytd = formatDate(Ymd{(p ? p->y : 1970) - 1, 12, 31});
  return s;
}

}  // namespace corvena::engine
