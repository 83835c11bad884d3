// Fake cloud account server on a real HTTP server on 127.0.0.1: accounts with access and
// refresh tokens (lifetimes chosen per test), one vault blob per account with a version,
// If-Match checks (409), the 25 MiB limit (413), 404 without a vault, 401 for unknown tokens,
// X-Vault-Version, /me with the e-mail, and desktop sign-in codes scripted by the test.
// Tests may also read and replace an account's vault directly, as another device would.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

struct FakeTokens {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 3600;
};

class FakeCloud : public FakeServer {
 public:
  static constexpr size_t kMaxBlob = 26'214'400;

  FakeCloud();
  ~FakeCloud() override { stop(); }

  // Points CORVENA_URL_CLOUD at this server.
  void useInEnvironment() const;

  // Creates the account if needed and opens a session for it.
  FakeTokens signInDirectly(const std::string& email, int64_t expiresIn = 3600);
  // POST /auth/desktop/exchange with this code and a verifier whose S256 challenge is
  // `challenge` signs into `email` (once).
  void scriptExchange(const std::string& code, const std::string& challenge, const std::string& email);
  // Lifetime (seconds) of the tokens handed out from now on by exchange and refresh.
  void setTokenLifetime(int64_t seconds);
  // The access token stops being accepted (as if it had expired on the server).
  void revokeAccess(const std::string& accessToken);

  struct Vault {
    std::string blob;
    int64_t version = 0;
  };
  std::optional<Vault> vault(const std::string& email) const;
  // Stores a blob as another device's PUT would (version + 1); returns the new version.
  int64_t putDirectly(const std::string& email, const std::string& blob);
  bool accountExists(const std::string& email) const;

 private:
  struct Account {
    std::string email;
    std::string blob;
    int64_t version = 0;
    bool hasVault = false;
  };
  FakeTokens issue(const std::string& email);
  void forgetTokens(const std::string& email);
  // The account of the request's bearer token, or nullptr after answering 401.
  Account* authorised(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex m_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> access_;                             // token → email
  std::map<std::string, std::string> refresh_;                            // token → email
  std::map<std::string, std::pair<std::string, std::string>> exchanges_;  // code → challenge, email
  int64_t lifetime_ = 3600;
  int64_t next_ = 0;
};

}  // namespace corvena::fakes
