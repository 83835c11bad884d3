/*
 * Answers price queries from the EODHD web API. A ticker is converted by eodhdSymbol,
 * percent-encoded into the path and sent through pedir, which adds the key and turns HTTP failures
 * into messages; eodRows then filters and sorts the JSON reply. The price methods differ mainly in
 * the period and date range they request, and they rely on the ascending order eodRows gives.
 */
#include <algorithm>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/settings.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

std::string statusMessage(int status) {
  switch (status) {
    case 401:
    case 403:
      return "La clave de EODHD no es válida";
    case 402:
      return "Ese mercado no entra en tu plan de EODHD";
    case 404:
      return "EODHD no conoce ese símbolo";
    case 429:
      return "Has agotado la cuota diaria de EODHD";
    default:
      return "HTTP " + std::to_string(status) + " en EODHD";
  }
}

std::vector<PriceRow> eodRows(const Json& body) {
  std::vector<PriceRow> rows;
  // A reply that is not an array counts as no prices, not as an error.
  if (!body.is_array()) return rows;
  for (const auto& e : body) {
    if (!e.is_object()) continue;
    auto date = e.find("date");
    auto close = e.find("close");
    if (date == e.end() || !date->is_string() || date->get<std::string>().empty()) continue;
    // Written as a negated comparison so that NaN is rejected along with zero and negative closes.
    if (close == e.end() || !close->is_number() || !(close->get<double>() > 0)) continue;
    PriceRow row{date->get<std::string>(), close->get<double>(), std::nullopt};
    if (auto adj = e.find("adjusted_close"); adj != e.end() && adj->is_number()) row.adjClose = adj->get<double>();
    rows.push_back(std::move(row));
  }
  // ISO dates sort chronologically as plain text. The stable sort keeps rows of the same date in
  // reply order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return rows;
}

std::optional<std::string> textField(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string eodhdSymbol(const std::string& ticker) {
  std::string t = detail::upper(detail::trim(ticker));
  // The dot is tested first, so a dash inside a symbol that already has a suffix is kept. "aapl"
  // becomes "AAPL.US".
  if (t.find('.') != std::string::npos) return t;
  if (auto dash = t.find('-'); dash != std::string::npos) return t.erase(dash, 1) + ".CC";
  return t + ".US";
}

// The parameters are taken by value, so the key and format are appended to a private copy.
Result<Json> EodhdFeed::pedir(const std::string& path, std::vector<std::pair<std::string, std::string>> params) const {
  params.emplace_back("api_token", apiKey_);
  params.emplace_back("fmt", "json");
  net::HttpRequest req;
  req.url = serviceUrl(Service::Eodhd) + "/api" + path + "?" + net::queryString(params);
  req.headers = {{"Accept", "application/json"}};
  auto res = fetchFn_(req);
  if (!res.ok()) return res.error();
  // Only a 404 carries an error code, which lets callers tell an unknown symbol from other
  // failures without comparing messages.
  if (!res->ok()) return Err(statusMessage(res->status), res->status == 404 ? "unknown-symbol" : "");
  return detail::jsonBody(*res);
}

Result<HistoryResult> EodhdFeed::monthlyHistory(const std::string& ticker) {
  std::string symbol = net::percentEncode(eodhdSymbol(ticker));
  auto body = pedir("/eod/" + symbol, {{"period", "m"}});
  // Failed prices end the call, whereas an empty list of rows is still a success.
  if (!body.ok()) return body.error();
  HistoryResult out;
  out.rows = eodRows(*body);
  // The name, class and currency are a bonus: a failed search changes nothing.
  if (auto found = pedir("/search/" + symbol, {{"limit", "1"}}); found.ok() && found->is_array() && !found->empty()) {
    const Json& hit = (*found)[0];
    if (hit.is_object()) {
      // An empty name is left out, so callers don't receive a blank official name.
      if (auto name = textField(hit, "Name"); name && !name->empty()) out.officialName = name;
      if (auto type = textField(hit, "Type")) out.instrumentType = detail::upper(*type);
      out.currency = textField(hit, "Currency");
    }
  }
  return out;
}

Result<std::optional<Close>> EodhdFeed::closeAt(const std::string& ticker, const std::string& date) {
  if (!isIsoDate(date)) return Err("date debe ser YYYY-MM-DD");
  // The range reaches ten days back to get past weekends and holidays: for a Sunday, the last row
  // is normally Friday's close. No row in that window gives an empty optional, not an error.
  auto body = pedir("/eod/" + net::percentEncode(eodhdSymbol(ticker)),
                    {{"period", "d"}, {"from", addDays(date, -10)}, {"to", date}});
  if (!body.ok()) return body.error();
  auto rows = eodRows(*body);
  if (rows.empty()) return std::optional<Close>();
  return std::optional<Close>(Close{rows.back().date, rows.back().close});
}

Result<std::vector<PriceRow>> EodhdFeed::recentDaily(const std::string& ticker) {
  auto body =
      pedir("/eod/" + net::percentEncode(eodhdSymbol(ticker)), {{"period", "d"}, {"from", addDays(today(), -90)}});
  if (!body.ok()) return body.error();
  return eodRows(*body);
}

}  // namespace corvena::market
