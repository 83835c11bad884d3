// Calendar dates as `YYYY-MM-DD` text and timestamps as ISO 8601 UTC with milliseconds.
// Day arithmetic is in UTC on the proleptic Gregorian calendar. No time zones, no locales.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvena {

struct Ymd {
  int y = 1970;
  int m = 1;
  int d = 1;
};

// True for a well-formed `YYYY-MM-DD` that names a real day.
bool isIsoDate(std::string_view text);
std::optional<Ymd> parseDate(std::string_view text);
std::string formatDate(const Ymd& ymd);

// Days since 1970-01-01 and back.
int64_t daysFromCivil(const Ymd& ymd);
Ymd civilFromDays(int64_t days);
std::optional<int64_t> dayNumber(std::string_view date);  // days since the epoch
std::string dateFromDayNumber(int64_t days);

std::string addDays(std::string_view date, int64_t days);
// Adds months keeping the day, clamped to the last day of the target month.
std::string addMonths(std::string_view date, int months);
int daysInMonth(int y, int m);
bool isLeapYear(int y);
// 0 = Sunday … 6 = Saturday.
int weekday(std::string_view date);
// Years of 365.25 days between two dates (b − a).
double yearsBetween(std::string_view a, std::string_view b);

// Timestamps.
std::string isoFromMs(int64_t ms);  // YYYY-MM-DDTHH:MM:SS.sssZ
// Accepts YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.fff]][Z|±HH:MM].
std::optional<int64_t> msFromIso(std::string_view text);
// Milliseconds of UTC midnight of a date.
std::optional<int64_t> msFromDate(std::string_view date);

}  // namespace corvena
