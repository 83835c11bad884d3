/*
 * Fetches price histories, closes on a date, fund sector weights and symbol searches from Yahoo's
 * JSON endpoints and turns them into the feed's own records. Chart answers pass through
 * parseChart, so which rows count and how they are ordered is decided in one place. Tickers in the
 * metal table take another path: a dollar series and the euro–dollar series are downloaded and
 * divided. Sector weights first need a cookie and crumb, which live in the shared feed state under
 * its mutex and are dropped when the service refuses them. Fields absent from a readable answer
 * give empty values, not errors.
 */
#include <algorithm>
#include <map>
#include <mutex>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/settings.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

using detail::jsonBody;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Thirty minutes, 1,800,000 ms. The age test is strict, so a crumb exactly this old is fetched
// again.
constexpr int64_t kCrumbLifeMs = 30 * 60 * 1000;

// Symbol, dollar series and display name. metalPair upper-cases the ticker before comparing, so a
// symbol added here must be in upper case to be found.
const MetalPair kMetals[] = {
    {"XAUEUR", "GC=F", "Oro (EUR/onza)"},
    {"XAGEUR", "SI=F", "Plata (EUR/onza)"},
};

net::Headers jsonHeaders() { return {{"User-Agent", kAgent}, {"Accept", "application/json"}}; }

// ---- Chart ---------------------------------------------------------------------------------

std::optional<double> usableClose(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // Written as a negation so that NaN is rejected too; a test for d <= 0 would let it through.
  if (!(d > 0)) return std::nullopt;
  return d;
}

// Follows the keys one object at a time and gives null at the first missing key or non-object. The
// pointer refers into v, so v must outlive it.
const Json* at(const Json& v, std::initializer_list<const char*> path) {
  const Json* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// Accepts null, so that the result of at() can be passed straight in without a check.
const Json* first(const Json* list) { return list && list->is_array() && !list->empty() ? &(*list)[0] : nullptr; }

std::optional<std::string> text(const Json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// An answer without a first result gives an empty HistoryResult, which callers see as success with
// no rows.
HistoryResult parseChart(const Json& body) {
  HistoryResult out;
  const Json* result = first(at(body, {"chart", "result"}));
  if (!result) return out;
  if (const Json* meta = at(*result, {"meta"})) {
    // An empty long name counts as none, so that it never overwrites a stored name.
    out.officialName = text(at(*meta, {"longName"}));
    if (!out.officialName || out.officialName->empty()) out.officialName = text(at(*meta, {"shortName"}));
    if (out.officialName && out.officialName->empty()) out.officialName.reset();
    out.instrumentType = text(at(*meta, {"instrumentType"}));
    out.currency = text(at(*meta, {"currency"}));
  }
  // Stands in for missing arrays so the loop needs no null checks: without timestamps or closes
  // there are no rows, and without adjusted closes the rows simply lack them. Static, so the
  // pointers to it stay valid.
  static const Json kEmpty = Json::array();
  const Json* ts = at(*result, {"timestamp"});
  const Json* quote = first(at(*result, {"indicators", "quote"}));
  const Json* closes = quote ? at(*quote, {"close"}) : nullptr;
  const Json* adjBlock = first(at(*result, {"indicators", "adjclose"}));
  const Json* adj = adjBlock ? at(*adjBlock, {"adjclose"}) : nullptr;
  if (!ts || !ts->is_array()) ts = &kEmpty;
  if (!closes || !closes->is_array()) closes = &kEmpty;
  if (!adj || !adj->is_array()) adj = &kEmpty;
  for (size_t i = 0; i < ts->size(); ++i) {
    // The arrays are matched by index, so an unusable entry is skipped in place and the later ones
    // keep their own dates.
    if (i >= closes->size() || !(*ts)[i].is_number()) continue;
    auto close = usableClose((*closes)[i]);
    if (!close) continue;
    PriceRow row{detail::utcDate((*ts)[i].get<int64_t>()), *close, std::nullopt};
    if (i < adj->size() && (*adj)[i].is_number()) row.adjClose = (*adj)[i].get<double>();
    out.rows.push_back(std::move(row));
  }
  // Dates are YYYY-MM-DD, so text order is date order. The sort is stable: rows sharing a date
  // keep the source's order, and chartCloseAt relies on that to take the last one.
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

// Only the symbol is encoded; params goes into the URL as given and must already be valid query
// text. A 404 carries the code "unknown-symbol", which lets a caller tell it from other HTTP
// failures.
Result<HistoryResult> chart(const net::FetchFn& fetch, const std::string& symbol, const std::string& params,
                            int timeoutMs = 20000) {
  net::HttpRequest req;
  req.url = serviceUrl(Service::YahooQuery1) + "/v8/finance/chart/" + net::percentEncode(symbol) + "?" + params;
  req.headers = jsonHeaders();
  req.timeoutMs = timeoutMs;
  auto res = fetch(req);
  if (!res.ok()) return res.error();
  if (!res->ok()) return Err("HTTP " + std::to_string(res->status), res->status == 404 ? "unknown-symbol" : "");
  auto body = jsonBody(*res);
  if (!body.ok()) return body.error();
  return parseChart(*body);
}

// Monthly rows here and daily rows below decide the key length the metal division needs: 7
// characters for a month, 10 for a full date.
const char* kMonthly = "range=30y&interval=1mo";
const char* kRecent = "range=3mo&interval=1d";

Result<std::optional<Close>> chartCloseAt(const net::FetchFn& fetch, const std::string& symbol,
                                          const std::string& date) {
  auto t0ms = msFromDate(date);
  if (!t0ms) return Err("date debe ser YYYY-MM-DD");
  // The window opens 864000 s (ten days) before the date and ends 86400 s (one day) after it, so a
  // weekend or holiday still finds an earlier session. For Sunday 2024-03-10 it reaches back to
  // 2024-02-29, and the close of Friday 2024-03-08 can be taken.
  int64_t t0 = *t0ms / 1000;
  std::string params =
      "period1=" + std::to_string(t0 - 864000) + "&period2=" + std::to_string(t0 + 86400) + "&interval=1d";
  auto hist = chart(fetch, symbol, params, 10000);
  if (!hist.ok()) return hist.error();
  std::optional<Close> best;
  // Rows past the date are dropped because the window runs a day beyond it. With >= the last of
  // two rows for the same date wins. No match leaves the result empty, which is not an error.
  for (const auto& row : hist->rows)
    if (row.date <= date && (!best || row.date >= best->date)) best = Close{row.date, row.close};
  return best;
}

// ---- Cookie and crumb ----------------------------------------------------------------------

using detail::CrumbCache;

Result<CrumbCache> obtainCrumb(const net::FetchFn& fetch) {
  detail::FeedState& state = detail::feedState();
  {
    // The lock covers only the cache check, not the downloads below. Two callers that both find it
    // stale may both download, and the last to finish is the one stored.
    std::lock_guard lock(state.mutex);
    if (state.crumb && nowMs() - state.crumb->ts < kCrumbLifeMs) return *state.crumb;
  }
  net::HttpRequest cookieReq;
  cookieReq.url = serviceUrl(Service::YahooCookie) + "/";
  cookieReq.headers = {{"User-Agent", kAgent}};
  // With no redirects allowed, fetch hands back a 3xx answer itself, so its set-cookie header can
  // be read. The status of this answer does not matter here.
  cookieReq.maxRedirects = 0;
  auto cookieRes = fetch(cookieReq);
  if (!cookieRes.ok()) return cookieRes.error();
  std::string cookie = cookieRes->header("set-cookie").value_or("");
  // Keeps only the name=value pair: "A=1; Path=/" becomes "A=1". Without a semicolon the whole
  // text stays.
  cookie = cookie.substr(0, cookie.find(';'));

  net::HttpRequest crumbReq;
  crumbReq.url = serviceUrl(Service::YahooQuery2) + "/v1/test/getcrumb";
  crumbReq.headers = {{"User-Agent", kAgent}};
  if (!cookie.empty()) crumbReq.headers.emplace_back("Cookie", cookie);
  auto crumbRes = fetch(crumbReq);
  if (!crumbRes.ok()) return crumbRes.error();
  if (!crumbRes->ok()) return Err("HTTP " + std::to_string(crumbRes->status) + " al pedir el crumb");
  std::string crumb = detail::trim(crumbRes->body);
  // A '<' shows that a markup page came back in place of the token; caching it would spoil
  // requests until it expired.
  if (crumb.empty() || crumb.find('<') != std::string::npos) return Err("Crumb inválido");

  CrumbCache fresh{cookie, crumb, nowMs()};
  std::lock_guard lock(state.mutex);
  state.crumb = fresh;
  return fresh;
}

// ---- Metal pairs ---------------------------------------------------------------------------

HistoryResult metalResult(const MetalPair& metal) {
  // Name and type are set here because the quotient belongs to neither downloaded series; the
  // caller adds the rows.
  HistoryResult out;
  out.officialName = metal.officialName;
  out.instrumentType = "FUTURE";
  return out;
}

// Future ÷ euro–dollar for every future row whose key (month or exact date) has a rate; where a
// key has two rate rows, the later one wins.
std::vector<PriceRow> divide(const std::vector<PriceRow>& future, const std::vector<PriceRow>& rate, size_t keyLen) {
  std::map<std::string, double> byKey;
  // A keyLen of 7 cuts "2024-03-15" to "2024-03". Later rows overwrite earlier ones, so this
  // depends on the rate rows arriving in date order, as parseChart leaves them.
  for (const auto& r : rate) byKey[r.date.substr(0, keyLen)] = r.close;
  std::vector<PriceRow> out;
  for (const auto& f : future) {
    auto it = byKey.find(f.date.substr(0, keyLen));
    if (it == byKey.end()) continue;
    // Dollars per ounce over dollars per euro gives euros per ounce: 2000 / 1.25 = 1600. The
    // divisor cannot be zero because usableClose admits only positive closes. The quotient also
    // serves as the adjusted close.
    double v = f.close / it->second;
    out.push_back({f.date, v, v});
  }
  return out;
}

Result<std::vector<PriceRow>> metalSeries(const net::FetchFn& fetch, const MetalPair& metal, const char* params,
                                          size_t keyLen) {
  auto [future, rate] = detail::both([&] { return chart(fetch, metal.dollarSeries, params); },
                                     [&] { return chart(fetch, kEuroDollarSeries, params); });
  // Both series are needed, so either failure fails the whole; if both fail, the future's error is
  // the one reported.
  if (!future.ok()) return future.error();
  if (!rate.ok()) return rate.error();
  return divide(future->rows, rate->rows, keyLen);
}

// ---- Search --------------------------------------------------------------------------------

Result<Json> searchQuotes(const net::FetchFn& fetch, const std::string& q, int count) {
  net::HttpRequest req;
  req.url = serviceUrl(Service::YahooQuery1) + "/v1/finance/search?" +
            net::queryString({{"q", q}, {"quotesCount", std::to_string(count)}, {"newsCount", "0"}});
  auto res = fetch(req);
  if (!res.ok()) return res.error();
  if (!res->ok()) return Err("HTTP " + std::to_string(res->status) + " en search");
  auto body = jsonBody(*res);
  if (!body.ok()) return body.error();
  const Json* quotes = at(*body, {"quotes"});
  // A missing or malformed list becomes an empty array, so the callers can loop without checking.
  return quotes && quotes->is_array() ? *quotes : Json::array();
}

}  // namespace

// Null means an ordinary ticker. The pointer refers to the static table, so it stays valid and
// must not be freed.
const MetalPair* metalPair(const std::string& ticker) {
  std::string key = detail::upper(ticker);
  for (const auto& m : kMetals)
    if (key == m.symbol) return &m;
  return nullptr;
}

// Makes the next obtainCrumb download a new cookie and crumb whatever the age of the old one.
void dropCrumbCache() {
  detail::FeedState& state = detail::feedState();
  std::lock_guard lock(state.mutex);
  state.crumb.reset();
}

Result<HistoryResult> YahooFeed::monthlyHistory(const std::string& ticker) {
  if (const MetalPair* metal = metalPair(ticker)) {
    // Matched by month, because the two series need not date their monthly rows on the same day.
    auto rows = metalSeries(fetchFn_, *metal, kMonthly, 7);
    if (!rows.ok()) return rows.error();
    HistoryResult out = metalResult(*metal);
    out.rows = std::move(*rows);
    return out;
  }
  return chart(fetchFn_, ticker, kMonthly);
}

Result<std::vector<PriceRow>> YahooFeed::recentDaily(const std::string& ticker) {
  // Matched by exact date, so a day present in only one of the two series is left out.
  if (const MetalPair* metal = metalPair(ticker)) return metalSeries(fetchFn_, *metal, kRecent, 10);
  auto hist = chart(fetchFn_, ticker, kRecent);
  if (!hist.ok()) return hist.error();
  return std::move(hist->rows);
}

Result<std::optional<Close>> YahooFeed::closeAt(const std::string& ticker, const std::string& date) {
  const MetalPair* metal = metalPair(ticker);
  if (!metal) return chartCloseAt(fetchFn_, ticker, date);
  auto [future, rate] = detail::both([&] { return chartCloseAt(fetchFn_, metal->dollarSeries, date); },
                                     [&] { return chartCloseAt(fetchFn_, kEuroDollarSeries, date); });
  if (!future.ok()) return future.error();
  if (!rate.ok()) return rate.error();
  if (!*future || !*rate) return std::optional<Close>();
  // Each lookup finds its own latest close, so the rate may be from an earlier day than the
  // future; the date answered is the future's.
  return std::optional<Close>(Close{(*future)->date, (*future)->close / (*rate)->close});
}

Result<std::vector<SectorWeight>> YahooFeed::sectorWeights(const std::string& ticker) {
  auto crumb = obtainCrumb(fetchFn_);
  if (!crumb.ok()) return crumb.error();
  net::HttpRequest req;
  req.url = serviceUrl(Service::YahooQuery2) + "/v10/finance/quoteSummary/" + net::percentEncode(ticker) + "?" +
            net::queryString({{"modules", "topHoldings"}, {"crumb", crumb->crumb}});
  req.headers = jsonHeaders();
  if (!crumb->cookie.empty()) req.headers.emplace_back("Cookie", crumb->cookie);
  auto res = fetchFn_(req);
  if (!res.ok()) return res.error();
  int status = res->status;
  if (status == 401 || status == 403) {
    // The cached crumb is dropped but this call still fails; there is no retry, and the next call
    // starts with a fresh crumb.
    dropCrumbCache();
    return Err("HTTP " + std::to_string(status) + " en quoteSummary");
  }
  // Treated as a ticker without sector data, so the caller gets an empty list rather than an
  // error.
  if (status == 404) return std::vector<SectorWeight>();
  if (!res->ok()) return Err("HTTP " + std::to_string(status) + " en quoteSummary");
  auto body = jsonBody(*res);
  if (!body.ok()) return body.error();
  std::vector<SectorWeight> out;
  const Json* result = first(at(*body, {"quoteSummary", "result"}));
  const Json* list = result ? at(*result, {"topHoldings", "sectorWeightings"}) : nullptr;
  if (list && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      // Each entry maps a sector key to an object holding the number, as in {"technology": {"raw":
      // 0.25}}, which yields technology with 0.25. Zero and negative weights are left out.
      for (const auto& [key, value] : entry.items()) {
        const Json* raw = at(value, {"raw"});
        if (raw && raw->is_number() && raw->get<double>() > 0) out.push_back({key, raw->get<double>()});
      }
    }
  }
  // Heaviest first; equal weights keep the order of the answer.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.weight > b.weight; });
  return out;
}

Result<std::optional<std::string>> YahooFeed::resolveIsin(const std::string& isin) {
  auto quotes = searchQuotes(fetchFn_, isin, 5);
  if (!quotes.ok()) return quotes.error();
  for (const auto& q : *quotes) {
    // The first mutual fund with a symbol wins. A missing quoteType compares unequal, so such a
    // quote is passed over, and no match gives an empty optional.
    if (text(at(q, {"quoteType"})) == "MUTUALFUND") {
      if (auto symbol = text(at(q, {"symbol"}))) return std::optional<std::string>(*symbol);
    }
  }
  return std::optional<std::string>();
}

Result<std::vector<SymbolHit>> YahooFeed::searchSymbols(const std::string& query) {
  auto quotes = searchQuotes(fetchFn_, query, 8);
  if (!quotes.ok()) return quotes.error();
  std::vector<SymbolHit> out;
  for (const auto& q : *quotes) {
    auto symbol = text(at(q, {"symbol"}));
    if (!symbol) continue;
    std::string name = *symbol;
    // The order matters: a non-empty long name replaces the short one, and the symbol remains when
    // both are missing or empty.
    for (const char* key : {"shortname", "longname"})
      if (auto n = text(at(q, {key})); n && !n->empty()) name = *n;
    out.push_back({*symbol, name, text(at(q, {"exchDisp"})).value_or(""), text(at(q, {"quoteType"})).value_or("")});
  }
  return out;
}

}  // namespace corvena::market
