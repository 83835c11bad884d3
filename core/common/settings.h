// Settings read from the environment (there is no configuration file): the data folder, the
// secret-store backend and the base URLs of the outside services. Read on every call, so a test
// may point them elsewhere with setenv before it starts the piece under test.
#pragma once

#include <string>
#include <vector>

namespace corvena {

// YahooWeb is the site a user opens in the browser (the lookup page); it is never fetched, so it
// stays out of the outbound allow-list.
enum class Service { YahooQuery1, YahooQuery2, YahooCookie, YahooWeb, Eodhd, Brandfetch, WorldBank, Cloud, Updates };

// CORVENA_DATA_DIR, else $XDG_DATA_HOME/com.tesselwork.corvena (default ~/.local/share/…).
std::string dataDir();
// The data folder when CORVENA_DATA_DIR is not set.
std::string defaultDataDir();
// CORVENA_SECRET_STORE: "libsecret" (default) or "file".
std::string secretStoreKind();
// Base URL of a service, scheme included, without a trailing "/".
std::string serviceUrl(Service service);
// Every configured base URL, for the outbound allow-list.
std::vector<std::string> allServiceUrls();
// Where a file or folder the program ships (relative to the checkout or install tree, such as
// "ui/dist") may be: next to each of the executable's four nearest ancestor folders, then in the
// source tree the program was built from. In that order; none of them need exist.
std::vector<std::string> shippedCandidates(const std::string& relative);

// The environment variable that configures a service (CORVENA_URL_…).
const char* serviceVariable(Service service);

}  // namespace corvena
