// Text helpers shared by the import and export formats: lines, trimming, ASCII case, quote
// stripping, strict decimal reading, the number form written into files, and the ticker rule
// that turns a security's name into a code. Nothing here knows a format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/utf8.h"

namespace corvena::io {

// Lines split on "\n", "\r\n" and "\r" (a final empty piece is dropped).
std::vector<std::string_view> splitLines(std::string_view text);
std::vector<std::string_view> splitOn(std::string_view text, char sep);
std::string_view trimView(std::string_view text);
std::string trimmed(std::string_view text);
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
// Every double quote removed.
std::string withoutQuotes(std::string_view text);
// Every `c` removed.
std::string withoutChar(std::string_view text, char c);
// The first `n` characters (code points) of a UTF-8 text.
using ::corvena::firstChars;
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool allDigits(std::string_view text);

// A finite decimal number filling the whole text: optional sign, digits with an optional
// fraction (".5" and "5." too) and an optional exponent. Anything else, and anything that
// overflows, is nothing.
std::optional<double> readDecimal(std::string_view text);
// The shortest text that reads back as the same number, in plain decimal form for every value
// from 1e-6 up to 1e21 ("100.5", "10", "-0.25"); exponent form beyond ("1e+21", "1e-7").
std::string numberText(double value);

// The code of a security named freely: trimmed, upper-cased, accents removed, every run of
// characters other than A–Z, 0–9, ".", "^", "=" and "-" replaced by "-", and the "-" at
// either end removed ("Vanguard Global Stock" → "VANGUARD-GLOBAL-STOCK").
std::string tickerFromName(std::string_view name);

// The date `YYYY-MM-DD` of a year, month and day when that day exists (years 1900–9999).
std::optional<std::string> isoDay(int y, int m, int d);
// Two-digit years below 70 are 20xx, the others 19xx; other years stay.
int fullYear(int year, size_t digits);

}  // namespace corvena::io
