// Opening https addresses in the user's default browser, without waiting for it. The opener is
// an interface of our own so that another platform can bring its own and tests can stand in a
// client; the default starts `xdg-open` with the address as its only argument (no shell).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/common/result.h"

namespace corvena::host {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the browser on `url` and returns once it was started; the error text is the
  // platform's description of why it could not be started.
  virtual Status open(const std::string& url) = 0;
};

// The opener that starts `xdg-open` (found on PATH) as a detached process.
std::shared_ptr<UrlOpener> xdgUrlOpener();
// The opener used by open_url and the sign-in: the core context's, else xdgUrlOpener.
std::shared_ptr<UrlOpener> urlOpener();

// Longer than 7 bytes, starts with "https://", and holds no space, control character (C0, DEL
// or C1 as UTF-8) anywhere.
bool isOpenableUrl(std::string_view url);
// open_url: refuses anything else with "URL no válida" before starting anything.
Status openUrl(const std::string& url);

}  // namespace corvena::host
