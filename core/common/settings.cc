/*
 * Resolves settings by looking in the environment first and falling back to built-in values.
 * serviceVariable and defaultUrl map one Service to its variable name and its default address, and
 * serviceUrl joins the two; allServiceUrls goes through serviceUrl, so an override also changes
 * that list. Nothing is cached here. shippedCandidates stands apart: it works from the
 * executable's own location.
 */
#include "core/common/settings.h"

#include <cstdlib>
#include <filesystem>

namespace corvena {
namespace {

// An unset variable and one set to nothing both come back as empty text, so callers treat them
// alike; the check also avoids building a string from null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const char* defaultUrl(Service s) {
  switch (s) {
    case Service::YahooQuery1:
      return "https://query1.finance.yahoo.com";
    case Service::YahooQuery2:
      return "https://query2.finance.yahoo.com";
    case Service::YahooCookie:
      return "https://fc.yahoo.com";
    case Service::YahooWeb:
      return "https://finance.yahoo.com";
    case Service::Eodhd:
      return "https://eodhd.com";
    case Service::Brandfetch:
      return "https://cdn.brandfetch.io";
    case Service::WorldBank:
      return "https://api.worldbank.org";
    case Service::Cloud:
      return "https://cloud.corvena.app";
    case Service::Updates:
      return "https://downloads.corvena.app";
  }
  return "";
}

}  // namespace

const char* serviceVariable(Service s) {
  switch (s) {
    case Service::YahooQuery1:
      return "CORVENA_URL_YAHOO_QUERY1";
    case Service::YahooQuery2:
      return "CORVENA_URL_YAHOO_QUERY2";
    case Service::YahooCookie:
      return "CORVENA_URL_YAHOO_COOKIE";
    case Service::YahooWeb:
      return "CORVENA_URL_YAHOO_WEB";
    case Service::Eodhd:
      return "CORVENA_URL_EODHD";
    case Service::Brandfetch:
      return "CORVENA_URL_BRANDFETCH";
    case Service::WorldBank:
      return "CORVENA_URL_WORLDBANK";
    case Service::Cloud:
      return "CORVENA_URL_CLOUD";
    case Service::Updates:
      return "CORVENA_URL_UPDATES";
  }
  return "";
}

std::string defaultDataDir() {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) base = env("HOME") + "/.local/share";
  return base + "/com.tesselwork.corvena";
}

std::string dataDir() {
  if (auto d = env("CORVENA_DATA_DIR"); !d.empty()) return d;
  return defaultDataDir();
}

std::string secretStoreKind() {
  auto v = env("CORVENA_SECRET_STORE");
  // Only the exact text "file" selects the file store; any other value, such as "File", gives
  // libsecret.
  return v == "file" ? "file" : "libsecret";
}

std::string serviceUrl(Service s) {
  std::string v = env(serviceVariable(s));
  if (v.empty()) v = defaultUrl(s);
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::vector<std::string> allServiceUrls() {
  std::vector<std::string> out;
  // Listed by hand: a new Service that is fetched has to be added here as well as in both
  // switches.
  for (Service s : {Service::YahooQuery1, Service::YahooQuery2, Service::YahooCookie, Service::Eodhd,
                    Service::Brandfetch, Service::WorldBank, Service::Cloud, Service::Updates})
    out.push_back(serviceUrl(s));
  return out;
}

std::vector<std::string> shippedCandidates(const std::string& relative) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // For /opt/app/bin/tool, dir starts as /opt/app/bin, so the candidates lie in /opt/app, /opt and
  // then / twice, as the parent of the root is the root itself. If the link cannot be read, ec
  // stops the loop before it adds anything.
  for (int up = 0; !ec && up < 4; ++up) {
    dir = dir.parent_path();
    out.push_back((dir / relative).string());
  }
#ifdef CORVENA_SOURCE_ROOT
  out.push_back((fs::path(CORVENA_SOURCE_ROOT) / relative).string());
#endif
  return out;
}

}  // namespace corvena
