// Logos: which identifier and Brandfetch path a ticker's logo is asked for, whether the stored
// logo or miss is still current, the download with its retries, and the refresh of a list of
// tickers. Downloaded images are untrusted: their type is taken from their first bytes (PNG,
// JPEG, GIF, WebP, ICO), and they are capped in size. The client id is never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/db/db.h"
#include "core/net/http.h"

namespace corvena::market {

inline constexpr size_t kLogoMinimo = 600;         // smaller images are no logo
inline constexpr size_t kLogoMaximo = 512 * 1024;  // larger answers are refused
inline constexpr int64_t kLogoMissLifeMs = 7LL * 24 * 60 * 60 * 1000;
inline constexpr int kLogoAttempts = 6;
inline constexpr const char* kNoClientId = "Configura tu client ID de Brandfetch en Ajustes";

// The first non-empty logo identifier of an entry with the same ticker (case-insensitive): the
// wallets' asset settings first, then the watchlist.
std::optional<std::string> identificadorLogo(const std::string& ticker, const std::vector<AssetSetting>& settings,
                                             const std::vector<WatchlistItem>& watchlist);
// The Brandfetch path for the ticker and identifier ("domain/…", "ticker/…", "crypto/…" or a typed
// path kept as written); nothing for a fund code without identifier.
std::optional<std::string> brandfetchPath(const std::string& ticker, const std::optional<std::string>& identifier);
// No row: not current. A logo: current without a path or with the wanted one. A miss: current
// with the wanted path while younger than 7 days.
bool logoIsCurrent(const std::optional<db::LogoStatus>& status, const std::optional<std::string>& path, int64_t now);

// The checked image type of the bytes ("image/png", …), or nothing.
std::optional<std::string> sniffImageType(std::string_view bytes);

struct LogoImage {
  std::string contentType;
  std::string data;
};
// Waits between attempts; tests pass one that returns at once.
using WaitFn = std::function<void(int ms)>;
// GET {base}/{path}?c=…&fallback=404&w=64&h=64 with up to six attempts. Nothing: no logo (404,
// a non-image answer at the last attempt, an image under 600 bytes). An error: the service could
// not be reached or kept failing.
Result<std::optional<LogoImage>> fetchBrandfetchLogo(const std::string& path, const std::string& clientId,
                                                     const net::FetchFn& fetch, const std::string& baseUrl,
                                                     const WaitFn& wait);

struct LogoOutcome {
  std::string ticker;
  std::string motivo;  // "sin-identificador", "no-existe", "red"
};
struct LogoRefresh {
  int downloaded = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<LogoOutcome> errores;
};
Json toJson(const LogoRefresh& r);

// The logo refresh of POST /api/logos/refresh over the given tickers (`explicitList`: asked by
// name, so current logos are not skipped). All rows are written at once at the end.
LogoRefresh refreshLogos(const std::vector<std::string>& tickers, bool explicitList, const std::string& clientId,
                         const net::FetchFn& fetch, const std::string& baseUrl, const WaitFn& wait);
// The tickers of the refresh without a given list: with `saved`, those of asset settings and
// watchlist entries with a logo identifier; else those of the user's priced transactions.
std::vector<std::string> logoRefreshTickers(const std::string& userId, bool saved);
// The trimmed clientId of the user's "brandfetch" setting, or nothing.
std::optional<std::string> brandfetchClientId(const std::string& userId);

std::string base64(std::string_view bytes);

}  // namespace corvena::market
