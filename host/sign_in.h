// The loopback half of the browser sign-in: a one-shot listener on 127.0.0.1 (a port chosen by
// the system), the authorisation page opened in the browser, and a wait for the account
// server's redirect to /cb. The query of the first valid callback is the answer; every other
// request gets an empty 404 and the wait goes on until the deadline ("tiempo agotado") or until
// the host stops (cancelHostWaits: "cancel" within one poll).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.h"
#include "host/url_opener.h"

namespace corvena::host {

inline constexpr const char* kCallbackAnswerBody = "Listo. Ya puedes volver a Corvena y cerrar esta pestaña.";

// How the wait is timed. The defaults are the real ones; tests inject a clock and a wait.
struct SignInTiming {
  int64_t deadlineMs = 180'000;  // from the moment the browser was opened
  int64_t pollMs = 100;          // longest pause between two accept attempts
  // A steady clock in milliseconds (never the core's clock, which CORVENA_NOW may pin).
  std::function<int64_t()> nowMs;
  // Waits at most `ms` for a connection on the non-blocking listener `fd` (default: poll(2)).
  std::function<void(int fd, int64_t ms)> waitForConnection;
};

// The Sign in with Apple address with its members in order: client_id, redirect_uri,
// response_type, response_mode, scope, state (challenge "." port), nonce. The Apple endpoint
// (CORVENA_URL_APPLE_AUTH), the service identifier (CORVENA_APPLE_SERVICE_ID) and the account
// server (CORVENA_URL_CLOUD) are settings.
std::string authorizationUrl(const std::string& challenge, int port);

// The query of a callback request ("GET /cb?<query> …" on the first line, the query made only
// of ASCII letters, digits and "&-=_"), or nothing when the request is anything else.
std::optional<std::string> parseCallback(std::string_view request);

// The exact bytes written back to the browser.
std::string callbackAnswer(bool valid);

// apple_web_login. `challenge` must be Base64url text (it goes into the address as it is).
Result<std::string> appleWebLogin(const std::string& challenge, UrlOpener& opener, const SignInTiming& timing = {});

}  // namespace corvena::host
