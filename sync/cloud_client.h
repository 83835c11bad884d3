// The client of the cloud account server: the sign-in session (kept in the secret
// "sync_session"), authorised calls with "Authorization: Bearer", a single-flight token refresh
// (concurrent callers share one request), and the vault calls. A network failure is an Error
// with code kOfflineError; an error answer has code apiErrorCode(status) and the answer's
// `error` code as message. Nothing here retries beyond the one retry after a refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/common/result.h"
#include "core/net/http.h"
#include "sync/device_store.h"
#include "sync/single_flight.h"

namespace corvena::sync {

struct CloudSession {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // ms since the epoch
};

struct VaultVersion {
  int64_t version = 0;
  int64_t size = 0;
};

struct RemoteVault {
  std::string blob;
  int64_t version = 0;
};

class CloudClient {
 public:
  // `baseUrl` without a trailing "/"; `nowMs` is the clock token lifetimes are measured on.
  CloudClient(std::string baseUrl, net::FetchFn fetch, std::shared_ptr<NamedTexts> secrets,
              std::function<int64_t()> nowMs);

  // POST /auth/desktop/exchange; stores the session it answers.
  Status exchange(const std::string& code, const std::string& verifier);
  Result<std::optional<CloudSession>> session();
  bool hasSession();
  // Deletes the stored session (and forgets the cached one).
  Status clearSession();

  Result<std::string> email();                                         // GET /me
  Result<VaultVersion> vaultVersion();                                 // GET /vault/version
  Result<std::optional<RemoteVault>> getVault();                       // GET /vault; nothing on 404
  Result<int64_t> putVault(const std::string& blob, int64_t ifMatch);  // PUT /vault
  Status deleteVault();                                                // DELETE /vault
  Status logout();                                                     // POST /auth/logout
  Status deleteAccount();                                              // DELETE /auth/account

  // Single flight. False when there is no session or the server refuses the refresh token (the
  // session is cleared then); other failures are errors.
  Result<bool> refresh();

 private:
  Result<net::HttpResponse> authorised(const std::string& method, const std::string& path,
                                       std::optional<std::string> body = std::nullopt, net::Headers headers = {});
  Result<net::HttpResponse> send(const std::string& method, const std::string& path, std::optional<std::string> body,
                                 net::Headers headers);
  Status storeTokens(const net::HttpResponse& answer);
  Result<bool> refreshOnce();

  std::string base_;
  net::FetchFn fetch_;
  std::shared_ptr<NamedTexts> secrets_;
  std::function<int64_t()> now_;

  std::mutex m_;
  std::optional<CloudSession> cached_;
  bool loaded_ = false;
  SingleFlight<Result<bool>> refreshFlight_;
};

}  // namespace corvena::sync
