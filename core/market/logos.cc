/*
 * Decides where a ticker's logo comes from, downloads it and stores the outcome. For each ticker
 * refreshLogos finds the identifier, turns it into a Brandfetch path, skips what is current,
 * reuses a stored image with the same path or downloads one, and collects rows that are written
 * together after the loop. A logo that does not exist is stored as a miss, which holds off further
 * automatic tries for a while; a network failure is reported but not stored.
 */
#include "core/market/logos.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/market/feed_util.h"
#include "core/market/prices.h"

namespace corvena::market {
namespace {

using detail::trim;
using detail::upper;

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool sameTicker(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool filled(const std::optional<std::string>& v) { return v && !trim(*v).empty(); }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A crypto pair: letters or digits, "-", then EUR, USD or GBP.
bool cryptoPair(const std::string& ticker, std::string& base) {
  // Everything after the first dash must be the quote currency: BTC-USD gives BTC, while ABC-B and
  // A-B-EUR are refused. `base` is written on success only.
  size_t dash = ticker.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  std::string quote = upper(ticker.substr(dash + 1));
  if (quote != "EUR" && quote != "USD" && quote != "GBP") return false;
  for (size_t i = 0; i < dash; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(ticker[i]))) return false;
  }
  base = upper(ticker.substr(0, dash));
  return true;
}

}  // namespace

std::optional<std::string> identificadorLogo(const std::string& ticker, const std::vector<AssetSetting>& settings,
                                             const std::vector<WatchlistItem>& watchlist) {
  // A blank logo does not end the search, so a later entry for the ticker can still supply one.
  // The value is returned untrimmed; brandfetchPath trims it.
  for (const auto& s : settings) {
    if (sameTicker(s.ticker, ticker) && filled(s.logo)) return s.logo;
  }
  for (const auto& w : watchlist) {
    if (sameTicker(w.ticker, ticker) && filled(w.logo)) return w.logo;
  }
  return std::nullopt;
}

// A path whose first part is a known kind is kept as typed. Other text loses its scheme and
// whatever follows the next slash, then becomes a domain if it has a dot and a ticker if not:
// example.com/about gives domain/example.com, abc gives ticker/ABC. Without an identifier the
// ticker decides: BTC-EUR gives crypto/BTC and PG.US gives ticker/PG.
std::optional<std::string> brandfetchPath(const std::string& ticker, const std::optional<std::string>& identifier) {
  if (identifier && !trim(*identifier).empty()) {
    std::string id = trim(*identifier);
    while (!id.empty() && id.back() == '/') id.pop_back();
    size_t slash = id.find('/');
    if (slash != std::string::npos) {
      static const std::set<std::string> kKinds = {"domain", "ticker", "isin", "crypto", "brandid", "id"};
      if (kKinds.count(lower(id.substr(0, slash)))) return id;
    }
    std::string rest = id;
    for (const char* scheme : {"http://", "https://"}) {
      if (startsWith(lower(rest), scheme)) {
        rest = rest.substr(std::string(scheme).size());
        break;
      }
    }
    rest = rest.substr(0, rest.find('/'));
    // Reached by an identifier made of slashes alone; the ticker is not tried in its place.
    if (rest.empty()) return std::nullopt;
    if (rest.find('.') != std::string::npos) return "domain/" + rest;
    return "ticker/" + upper(rest);
  }
  std::string base;
  if (cryptoPair(ticker, base)) return "crypto/" + base;
  if (startsWith(upper(ticker), "0P")) return std::nullopt;
  std::string head = upper(ticker.substr(0, ticker.find('.')));
  if (head.empty()) return std::nullopt;
  return "ticker/" + head;
}

bool logoIsCurrent(const std::optional<db::LogoStatus>& status, const std::optional<std::string>& path, int64_t now) {
  if (!status) return false;
  if (status->ok) return !status->path || status->path == path;
  // Two empty optionals compare equal, so a miss stored without a path also holds for its 7 days.
  // Adding an identifier changes the wanted path and ends the miss at once.
  return status->path == path && now - status->fetchedAt < kLogoMissLifeMs;
}

std::optional<std::string> sniffImageType(std::string_view b) {
  // Where char is signed, a direct comparison with 0xFF would never match. b[i] does not check
  // bounds, so each use comes after a size test.
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 1 && at(3) == 0) return "image/x-icon";
  return std::nullopt;
}

Result<std::optional<LogoImage>> fetchBrandfetchLogo(const std::string& path, const std::string& clientId,
                                                     const net::FetchFn& fetch, const std::string& baseUrl,
                                                     const WaitFn& wait) {
  net::HttpRequest req;
  req.url =
      baseUrl + "/" + path + "?" + net::queryString({{"c", clientId}, {"fallback", "404"}, {"w", "64"}, {"h", "64"}});
  req.headers.emplace_back("User-Agent", net::kDefaultUserAgent);
  // A 404 ends the loop at once, as does an answer labelled as an image, while network errors,
  // other HTTP errors and other content types are tried again. The pauses after attempts 1 to 5
  // are 500, 1000 and three times 1500 ms, 6 seconds altogether.
  for (int attempt = 1; attempt <= kLogoAttempts; ++attempt) {
    const bool last = attempt == kLogoAttempts;
    auto res = waitUnlocked([&] { return fetch(req); });
    if (!res.ok()) {
      if (last) {
        std::string text = res.message().empty() ? "Brandfetch: fallo de red (" + path + ")" : res.message();
        return Err(text, "network");
      }
    } else if (res->status == 404) {
      return std::optional<LogoImage>();
    } else if (!res->ok()) {
      if (last) return Err("Brandfetch HTTP " + std::to_string(res->status) + " (" + path + ")");
    } else if (!startsWith(lower(res->header("content-type").value_or("")), "image/")) {
      if (last) return std::optional<LogoImage>();
    } else {
      // What the service calls an image is checked by its bytes; the checked type is kept.
      auto type = sniffImageType(res->body);
      // Both limits are inclusive: 600 and 524288 bytes pass. A refused image counts as no logo
      // and is not retried.
      if (!type || res->body.size() < kLogoMinimo || res->body.size() > kLogoMaximo) return std::optional<LogoImage>();
      return std::optional<LogoImage>(LogoImage{*type, std::move(res->body)});
    }
    wait(std::min(500 * attempt, 1500));
  }
  return std::optional<LogoImage>();
}

Json toJson(const LogoRefresh& r) {
  Json errores = Json::array();
  for (const auto& e : r.errores) errores.push_back(Json{{"ticker", e.ticker}, {"motivo", e.motivo}});
  return Json{{"downloaded", r.downloaded}, {"failed", r.failed}, {"skipped", r.skipped}, {"errores", errores}};
}

LogoRefresh refreshLogos(const std::vector<std::string>& tickers, bool explicitList, const std::string& clientId,
                         const net::FetchFn& fetch, const std::string& baseUrl, const WaitFn& wait) {
  LogoRefresh out;
  std::vector<LogoRow> rows;
  std::set<std::string> seen;
  for (const auto& raw : tickers) {
    const std::string ticker = upper(trim(raw));
    // Compared after trimming and upper-casing, so "abc " and "ABC" are handled and counted once.
    if (ticker.empty() || !seen.insert(ticker).second) continue;
    // Read afresh for each ticker: the core lock is released during every download.
    const auto settings = db::readOverrides();
    const auto watchlist = db::readWatchlist();
    const auto statuses = db::logoStatus();
    std::optional<db::LogoStatus> status;
    if (auto it = statuses.find(ticker); it != statuses.end()) status = it->second;
    const auto path = brandfetchPath(ticker, identificadorLogo(ticker, settings, watchlist));
    if (!explicitList && logoIsCurrent(status, path, nowMs())) {
      ++out.skipped;
      continue;
    }
    std::string motivo;
    if (!path) {
      motivo = "sin-identificador";
    } else if (auto copy = db::findLogoByPath(*path); copy && copy->data) {
      // An image is already stored for this path, so it is copied to this ticker without a request
      // and still counts as downloaded.
      rows.push_back(LogoRow{ticker, copy->contentType, copy->data, path});
      ++out.downloaded;
      continue;
    } else {
      auto got = fetchBrandfetchLogo(*path, clientId, fetch, baseUrl, wait);
      if (got.ok() && got->has_value()) {
        rows.push_back(LogoRow{ticker, (*got)->contentType, std::move((*got)->data), path});
        ++out.downloaded;
        continue;
      }
      motivo = got.ok() ? "no-existe" : "red";
    }
    ++out.failed;
    out.errores.push_back({ticker, motivo});
    bool good = status && status->ok;
    // A miss row would make logoIsCurrent hold back the next automatic try, so a network failure,
    // which says nothing about the logo itself, writes none. A good stored logo is likewise kept
    // rather than replaced by a miss.
    if (motivo != "red" && !good) rows.push_back(LogoRow{ticker, std::nullopt, std::nullopt, path});
  }
  if (!rows.empty()) db::writeLogos(rows);
  return out;
}

std::vector<std::string> logoRefreshTickers(const std::string& userId, bool saved) {
  std::vector<std::string> out;
  const auto scope = db::sharedUserScope(userId);
  if (!saved) return pricedTickers(scope->txs, {});
  for (const auto& s : scope->overrides) {
    if (filled(s.logo)) out.push_back(s.ticker);
  }
  for (const auto& w : db::readWatchlist()) {
    if (filled(w.logo)) out.push_back(w.ticker);
  }
  return out;
}

std::optional<std::string> brandfetchClientId(const std::string& userId) {
  auto text = db::readUserSetting(userId, "brandfetch");
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  // Invalid JSON arrives as a discarded value, which is not an object, so this test covers it too.
  if (!value.is_object() || !value.contains("clientId") || !value["clientId"].is_string()) return std::nullopt;
  std::string id = trim(value["clientId"].get<std::string>());
  if (id.empty()) return std::nullopt;
  return id;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes but leaves out of its count: 5 bytes need 8 + 1, and the resize to n
  // drops the last.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace corvena::market
