/*
 * Reads values from a JSON body without loose conversion. field() finds a key, and the converters
 * accept its pointer even when null, so handlers can chain them without testing for absence. A
 * number that cannot be read comes back as NaN, which the caller has to test for.
 */
#include "core/api/request_fields.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvena::api {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The shape is checked by hand because strtod alone would accept hexadecimal, "inf" and trailing
// text. " -1.5e3 " gives -1500, and ".5" and "5." are accepted; "1,5", "0x10", "." and "1e" give
// NaN.
double parseDecimal(std::string_view text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::string t = trim(text);
  if (t.empty()) return kNaN;
  // Only an optional sign, digits, one decimal point and an optional exponent.
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return kNaN;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool expDigits = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) expDigits = true;
    if (!expDigits) return kNaN;
  }
  if (i != t.size()) return kNaN;
  double v = std::strtod(t.c_str(), nullptr);
  // A well-formed text can still overflow: "1e999" becomes infinity and so NaN.
  return std::isfinite(v) ? v : kNaN;
}

}  // namespace

const Json* field(const Request& request, const std::string& name) {
  if (!request.body || !request.body->is_object()) return nullptr;
  auto it = request.body->find(name);
  // A key holding null gives a pointer to that null, not nullptr, which is how present() counts
  // it.
  return it == request.body->end() ? nullptr : &*it;
}

bool present(const Request& request, const std::string& name) { return field(request, name) != nullptr; }

double numberOf(const Json* value) {
  if (value && value->is_number()) {
    double v = value->get<double>();
    return std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
  }
  if (value && value->is_string()) return parseDecimal(value->get_ref<const std::string&>());
  return std::numeric_limits<double>::quiet_NaN();
}

double numberOr(const Json* value, double fallback) {
  // The fallback covers only absent and null. With fallback 5, a missing field gives 5 but "abc"
  // gives NaN.
  if (!value || value->is_null()) return fallback;
  return numberOf(value);
}

std::optional<std::string> textOf(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool truthy(const Json* value) {
  if (!value) return false;
  switch (value->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      double v = value->get<double>();
      return v != 0 && !std::isnan(v);
    }
    case Json::value_t::string:
      // Only emptiness counts, so "0" and "false" are true.
      return !value->get_ref<const std::string&>().empty();
    default:
      return true;  // objects, arrays, binary
  }
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string upper(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the machine's language, such as Turkish rules
  // for "i". The length may change: "ß" becomes "SS".
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace corvena::api
