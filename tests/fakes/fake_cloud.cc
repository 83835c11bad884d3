/*
 * Keeps accounts, tokens and sign-in codes in maps and serves them over HTTP. A code or refresh
 * token is traded for a new token pair through issue(), and the account and vault routes find
 * their account through authorised(). Handlers and test methods take m_ once at their start;
 * issue(), forgetTokens() and authorised() take no lock and rely on the caller holding it, since
 * the mutex is not recursive.
 */
#include "tests/fakes/fake_cloud.h"

#include <openssl/sha.h>

#include <cstdlib>

namespace corvena::fakes {
namespace {

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code) {
  sendJson(res, status, {{"error", code}});
}

Json tokensJson(const FakeTokens& t) {
  return {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresIn", t.expiresIn}};
}

// Base64url without padding of SHA-256 over the verifier (RFC 7636, S256).
std::string challengeOf(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // acc collects bits and bits counts those not yet written. The 32 digest bytes are 256 bits: 42
  // characters use 252, and the last 4 are shifted left by 2 to make the 43rd.
  int bits = 0, acc = 0;
  for (unsigned char c : d) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out += a[(acc >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

Json bodyOf(const httplib::Request& req) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object. It becomes {}
  // here, so the handlers see missing fields and answer with their own error codes.
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

}  // namespace

FakeCloud::FakeCloud() {
  server().Post("/auth/desktop/exchange", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Json body = bodyOf(req);
    auto it = exchanges_.find(body.value("code", ""));
    // A wrong verifier leaves the code in place, so a later try with the right one still succeeds.
    // Only success uses the code up.
    if (it == exchanges_.end() || challengeOf(body.value("verifier", "")) != it->second.first)
      return sendError(res, 400, "invalid-code");
    // Copied out because the erase below destroys the entry it comes from.
    std::string email = it->second.second;
    exchanges_.erase(it);
    // Creates the account on first sign-in; an existing one keeps its vault and version.
    accounts_[email].email = email;
    sendJson(res, 200, tokensJson(issue(email)));
  });
  server().Post("/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    auto it = refresh_.find(bodyOf(req).value("refreshToken", ""));
    if (it == refresh_.end()) return sendError(res, 401, "unauthorized");
    std::string email = it->second;
    refresh_.erase(it);  // refresh tokens are used once
    sendJson(res, 200, tokensJson(issue(email)));
  });
  server().Get("/me", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    // On nullptr the 401 is already written, so there is nothing more to answer.
    if (Account* a = authorised(req, res)) sendJson(res, 200, {{"email", a->email}});
  });
  server().Get("/vault/version", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    if (Account* a = authorised(req, res))
      sendJson(res, 200, {{"version", a->version}, {"size", a->hasVault ? a->blob.size() : 0}});
  });
  server().Get("/vault", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Account* a = authorised(req, res);
    if (!a) return;
    if (!a->hasVault) return sendError(res, 404, "no-vault");
    res.status = 200;
    res.set_header("X-Vault-Version", std::to_string(a->version));
    res.set_content(a->blob, "application/octet-stream");
  });
  server().Put("/vault", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Account* a = authorised(req, res);
    if (!a) return;
    if (req.body.size() > kMaxBlob) return sendError(res, 413, "too-large");
    // The header is compared as bare decimal text, so a quoted version does not match. A new
    // account is at version 0 and its first upload must send 0; a missing header reads as empty
    // and gets 409.
    if (req.get_header_value("If-Match") != std::to_string(a->version)) return sendError(res, 409, "version-mismatch");
    a->blob = req.body;
    a->hasVault = true;
    ++a->version;
    sendJson(res, 200, {{"version", a->version}});
  });
  server().Delete("/vault", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Account* a = authorised(req, res);
    if (!a) return;
    // The version is kept. After deleting a vault at version 3, the next upload must still send
    // If-Match 3 and gets version 4.
    a->blob.clear();
    a->hasVault = false;
    sendJson(res, 200, {{"ok", true}});
  });
  server().Post("/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Account* a = authorised(req, res);
    if (!a) return;
    // Ends every session of the account, not just the one whose token made the request.
    forgetTokens(a->email);
    sendJson(res, 200, {{"ok", true}});
  });
  server().Delete("/auth/account", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    Account* a = authorised(req, res);
    if (!a) return;
    // A copy, because a points into the map entry that accounts_.erase destroys.
    std::string email = a->email;
    // Tokens left behind would work again if an account with the same e-mail were created later.
    forgetTokens(email);
    accounts_.erase(email);
    sendJson(res, 200, {{"ok", true}});
  });
  start();
}

void FakeCloud::useInEnvironment() const { setenv("CORVENA_URL_CLOUD", url().c_str(), 1); }

void FakeCloud::forgetTokens(const std::string& email) {
  std::erase_if(access_, [&](const auto& kv) { return kv.second == email; });
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second == email; });
}

// The caller holds m_. next_ only grows, so each pair is new, and earlier pairs of the account
// stay valid. The lifetime is merely reported to the client: no token expires here by itself.
FakeTokens FakeCloud::issue(const std::string& email) {
  ++next_;
  FakeTokens t{"access-" + std::to_string(next_), "refresh-" + std::to_string(next_), lifetime_};
  access_[t.accessToken] = email;
  refresh_[t.refreshToken] = email;
  return t;
}

FakeCloud::Account* FakeCloud::authorised(const httplib::Request& req, httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  // rfind with position 0 is a prefix test, and 7 is the length of "Bearer " with its space.
  auto it = auth.rfind("Bearer ", 0) == 0 ? access_.find(auth.substr(7)) : access_.end();
  if (it == access_.end() || !accounts_.count(it->second)) {
    sendError(res, 401, "unauthorized");
    return nullptr;
  }
  // The pointer is good only while the caller holds m_ and the account is not erased.
  return &accounts_[it->second];
}

FakeTokens FakeCloud::signInDirectly(const std::string& email, int64_t expiresIn) {
  std::lock_guard lock(m_);
  accounts_[email].email = email;
  int64_t saved = lifetime_;
  // issue() reads lifetime_, so it is swapped for this one call and put back, all under one lock.
  lifetime_ = expiresIn;
  FakeTokens t = issue(email);
  lifetime_ = saved;
  return t;
}

void FakeCloud::scriptExchange(const std::string& code, const std::string& challenge, const std::string& email) {
  std::lock_guard lock(m_);
  exchanges_[code] = {challenge, email};
}

void FakeCloud::setTokenLifetime(int64_t seconds) {
  std::lock_guard lock(m_);
  lifetime_ = seconds;
}

void FakeCloud::revokeAccess(const std::string& accessToken) {
  std::lock_guard lock(m_);
  // The refresh token stays valid, so a client can recover through /auth/refresh.
  access_.erase(accessToken);
}

std::optional<FakeCloud::Vault> FakeCloud::vault(const std::string& email) const {
  std::lock_guard lock(m_);
  auto it = accounts_.find(email);
  if (it == accounts_.end() || !it->second.hasVault) return std::nullopt;
  return Vault{it->second.blob, it->second.version};
}

int64_t FakeCloud::putDirectly(const std::string& email, const std::string& blob) {
  std::lock_guard lock(m_);
  Account& a = accounts_[email];
  a.email = email;
  a.blob = blob;
  a.hasVault = true;
  // Steps the version without an If-Match check, so a client still holding the previous version
  // gets 409 on its next upload.
  return ++a.version;
}

bool FakeCloud::accountExists(const std::string& email) const {
  std::lock_guard lock(m_);
  return accounts_.count(email) > 0;
}

}  // namespace corvena::fakes
