// Calendar months as the value series see them: "YYYY-MM" keys, their Spanish short labels,
// month ends, and the period starts of the recent-return strip and the year-back walks.
// Only text dates (`YYYY-MM-DD`, UTC calendar); no time zones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvena::engine {

// "Ene", "Feb", … "Sep" … "Dic" for month 1–12.
const char* monthLabel(int month);
// The label of a "YYYY-MM" key (or of a full date); "" for a text that is neither.
std::string monthLabelOf(std::string_view ym);
// "YYYY-MM" of a date.
std::string yearMonth(std::string_view date);
// Every "YYYY-MM" from the month of `from` to the month of `to`, inclusive; empty when from > to
// or when either is not a date.
std::vector<std::string> monthRange(std::string_view from, std::string_view to);
// The last calendar day of a "YYYY-MM" month (the text unchanged when it is not one).
std::string monthEnd(std::string_view ym);
// A "YYYY-MM" key (or the month of a date) moved by whole months; "" for a text that is neither.
std::string shiftMonth(std::string_view ym, int months);

// A date moved by whole months (or years) keeping its day number; a day the target month lacks
// rolls over into the next month (31 March − 1 month = 3 March, or 2 March in a leap year;
// 29 February − 1 year = 1 March).
std::string shiftMonthsRolling(std::string_view date, int months);
std::string shiftYearsRolling(std::string_view date, int years);

// The starts of the recent-return periods from a reference date.
struct PeriodStarts {
  std::string d;    // one day before
  std::string w;    // seven days before
  std::string m;    // same day number one month earlier (rolling)
  std::string ytd;  // 31 December of the previous year
};
PeriodStarts periodStarts(std::string_view refDate);

}  // namespace corvena::engine
