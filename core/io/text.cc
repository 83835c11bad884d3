/*
 * Cuts, cleans and converts text without keeping any state between calls. Splitting and trimming
 * return views into the caller's text, which must outlive them; the functions that change
 * characters return new strings. Case folding and digit tests work on ASCII bytes and leave other
 * UTF-8 bytes alone, while the ticker rule goes through ICU to handle accents. Numbers pass
 * through a strict reader and a writer whose output that reader accepts.
 */
#include "core/io/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/common/dates.h"

namespace corvena::io {

// Blank lines inside the text are kept, so positions still match the file: "a\n\nb" gives three
// lines, the second empty. Empty text gives no lines.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    out.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end to emit the last piece. "a,,b," gives "a", "", "b" and "", and
  // empty text gives one empty piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string_view trimView(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string trimmed(std::string_view text) { return std::string(trimView(text)); }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string withoutChar(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

std::string withoutQuotes(std::string_view text) { return withoutChar(text, '"'); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowerAscii(text.substr(0, prefix.size())) == lowerAscii(prefix);
}

bool allDigits(std::string_view text) {
  // Empty text is refused, so callers that go on to convert have at least one digit.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The shape is checked by hand before converting, because the library functions also accept words
// such as "inf" and "nan".
std::optional<double> readDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::string_view body = text;
  // from_chars does not accept a leading "+", although the check above does.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars refuses a bare leading "." and a trailing "."; strtod reads both.
  if (ec == std::errc::invalid_argument || end != body.data() + body.size()) {
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec == std::errc::result_out_of_range) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string numberText(double value) {
  if (!std::isfinite(value)) return "0";
  // Also catches negative zero, which would otherwise be written as "-0".
  if (value == 0) return "0";
  char buf[64];
  double mag = std::fabs(value);
  std::to_chars_result r;
  if (mag >= 1e-6 && mag < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // "1e+21" and "1e-7" as a JavaScript core writes them (no zero-padded exponent).
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    char sign = exp[0];
    exp = exp.substr(1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (sign == '-' ? "-" : "+") + exp;
  }
  return std::string(buf, r.ptr);
}

// "Índice  Bolsa (A)" becomes "INDICE-BOLSA-A". Upper-casing uses the root locale, so the result
// does not depend on the machine's language.
std::string tickerFromName(std::string_view name) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.trim();
  u.toUpper(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) u = nfd->normalize(u, status);
  std::string out;
  bool inRun = false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    // Decomposition has split "Í" into "I" and a combining accent. The accent is skipped before
    // the run test; otherwise it would put a "-" after the letter.
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '^' || c == '=' || c == '-';
    if (keep) {
      out.push_back(static_cast<char>(c));
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::optional<std::string> isoDay(int y, int m, int d) {
  // The month is tested before daysInMonth is called, so that call only gets months from 1 to 12.
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
  return formatDate(Ymd{y, m, d});
}

// `digits` is the length as written, which separates "24", read as 2024, from "0024", which stays
// 24 and is then refused by isoDay.
int fullYear(int year, size_t digits) {
  if (digits != 2) return year;
  return year < 70 ? 2000 + year : 1900 + year;
}

}  // namespace corvena::io
