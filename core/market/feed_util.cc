/*
 * Text, date and JSON helpers for feed answers and typed values.
 */
#include "core/market/feed_util.h"

#include <algorithm>
#include <cctype>

#include "core/common/dates.h"

namespace corvena::market::detail {

Result<Json> jsonBody(const net::HttpResponse& response) {
  // The false turns parse exceptions off; bad text comes back as a discarded value instead.
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_discarded()) return Err("Respuesta no válida");
  return body;
}

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

std::string upper(std::string text) {
  // toupper is undefined for negative char values, hence the unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string utcDate(int64_t seconds) { return isoFromMs(seconds * 1000).substr(0, 10); }

}  // namespace corvena::market::detail
