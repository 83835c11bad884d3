/*
 * Talks to the account server over HTTP and keeps the session's tokens in memory and in the secret
 * store. Calls that need a session go through authorised, which renews a token close to expiry,
 * sends the request and, on a 401, renews and tries once more. exchange and refreshOnce obtain
 * tokens and pass them to storeTokens. The mutex m_ guards the cached session and its stored copy,
 * and is not held while a request is under way.
 */
#include "sync/cloud_client.h"

#include "core/common/core_lock.h"
#include "core/common/json_check.h"
#include "sync/failure.h"

namespace corvena::sync {

namespace {

constexpr int64_t kRefreshMarginMs = 30'000;

// Invalid JSON and values other than objects become an empty object, so callers need only test for
// the fields they want.
Json parseObject(const std::string& text) {
  if (checkJson(text) != JsonCheck::kValid) return Json::object();
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Uses the server's "error" text when it is a string; otherwise a 502, for example, gives
// "http-502". The status is kept in the error code, where getVault looks for 404.
Error apiError(const net::HttpResponse& r) {
  Json body = parseObject(r.body);
  auto it = body.find("error");
  std::string code = it != body.end() && it->is_string() ? it->get<std::string>() : "http-" + std::to_string(r.status);
  return Err(code, apiErrorCode(r.status));
}

Error unauthorized() { return Err("unauthorized", apiErrorCode(401)); }

// The answer when it is a success, its API error otherwise.
Result<net::HttpResponse> successOnly(Result<net::HttpResponse> r) {
  if (!r) return r;
  if (!r->ok()) return apiError(*r);
  return r;
}

Status statusOf(const Result<net::HttpResponse>& r) {
  if (!r) return r.error();
  return Status::Ok();
}

}  // namespace

CloudClient::CloudClient(std::string baseUrl, net::FetchFn fetch, std::shared_ptr<NamedTexts> secrets,
                         std::function<int64_t()> nowMs)
    : base_(std::move(baseUrl)), fetch_(std::move(fetch)), secrets_(std::move(secrets)), now_(std::move(nowMs)) {}

// Fails only when no answer arrived, marked with kOfflineError. An HTTP error status still counts
// as a result here, which lets refreshOnce and authorised act on a 401 themselves.
Result<net::HttpResponse> CloudClient::send(const std::string& method, const std::string& path,
                                            std::optional<std::string> body, net::Headers headers) {
  net::HttpRequest req;
  req.method = method;
  req.url = base_ + path;
  req.body = std::move(body);
  req.headers = std::move(headers);
  req.timeoutMs = 60'000;
  // The account server's answer, with the core lock released: callers re-read what they write.
  Result<net::HttpResponse> r = waitUnlocked([&] { return fetch_(req); });
  if (!r) return Err(r.message(), kOfflineError);
  return r;
}

// Reads the secret store once and then answers from memory. A secret with missing or mistyped
// fields counts as no session, while a failed read leaves loaded_ unset so that the next call
// tries again.
Result<std::optional<CloudSession>> CloudClient::session() {
  std::lock_guard lock(m_);
  if (!loaded_) {
    auto text = secrets_->get(kSessionSecret);
    if (!text) return text.error();
    if (*text) {
      Json j = parseObject(**text);
      if (j.value("accessToken", Json()).is_string() && j.value("refreshToken", Json()).is_string() &&
          j.value("expiresAt", Json()).is_number())
        cached_ = CloudSession{j["accessToken"], j["refreshToken"], j["expiresAt"].get<int64_t>()};
    }
    loaded_ = true;
  }
  return cached_;
}

bool CloudClient::hasSession() {
  auto s = session();
  return s.ok() && s->has_value();
}

Status CloudClient::clearSession() {
  std::lock_guard lock(m_);
  cached_.reset();
  // Marks the empty cache as current, so session() does not load the old tokens again even if the
  // removal below fails.
  loaded_ = true;
  return secrets_->remove(kSessionSecret);
}

Status CloudClient::storeTokens(const net::HttpResponse& answer) {
  Json j = parseObject(answer.body);
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() && !j[k].get<std::string>().empty(); };
  if (!text("accessToken") || !text("refreshToken") || !j.contains("expiresIn") || !j["expiresIn"].is_number())
    return Err("la respuesta de inicio de sesión no trae la sesión");
  // expiresIn is in seconds and becomes an absolute time in milliseconds: at 1,000,000 with
  // expiresIn 3600 the token expires at 4,600,000.
  CloudSession s{j["accessToken"], j["refreshToken"], now_() + int64_t(j["expiresIn"].get<double>() * 1000)};
  Json stored = {{"accessToken", s.accessToken}, {"refreshToken", s.refreshToken}, {"expiresAt", s.expiresAt}};
  std::lock_guard lock(m_);
  // The store is written before the cache, so a failed write leaves the previous session in
  // memory.
  Status st = secrets_->set(kSessionSecret, stored.dump());
  if (!st) return st;
  cached_ = std::move(s);
  loaded_ = true;
  return Status::Ok();
}

Status CloudClient::exchange(const std::string& code, const std::string& verifier) {
  auto r = successOnly(send("POST", "/auth/desktop/exchange", Json{{"code", code}, {"verifier", verifier}}.dump(),
                            {{"Content-Type", "application/json"}}));
  if (!r) return r.error();
  return storeTokens(*r);
}

Result<bool> CloudClient::refresh() {
  return refreshFlight_.run([this] { return refreshOnce(); });
}

// True means new tokens were stored; false means there is no session, or the server rejected the
// refresh token and the session was cleared. Other failures are errors and do not clear the
// session, so being offline does not sign the user out.
Result<bool> CloudClient::refreshOnce() {
  auto s = session();
  if (!s) return s.error();
  if (!*s) return false;
  auto r = send("POST", "/auth/refresh", Json{{"refreshToken", (*s)->refreshToken}}.dump(),
                {{"Content-Type", "application/json"}});
  if (!r) return r.error();
  if (r->status == 401) {
    Status st = clearSession();
    if (!st) return st.error();
    return false;
  }
  if (!r->ok()) return apiError(*r);
  Status st = storeTokens(*r);
  if (!st) return st.error();
  return true;
}

Result<net::HttpResponse> CloudClient::authorised(const std::string& method, const std::string& path,
                                                  std::optional<std::string> body, net::Headers headers) {
  auto s = session();
  if (!s) return s.error();
  if (!*s) return unauthorized();
  // Renewing shortly before expiry avoids sending a token that could run out on the way.
  if ((*s)->expiresAt - now_() < kRefreshMarginMs) {
    auto refreshed = refresh();
    if (!refreshed) return refreshed.error();
    if (!*refreshed) return unauthorized();
  }
  auto attempt = [&]() -> Result<net::HttpResponse> {
    // The session is read again on each attempt, so the retry carries the renewed token. Body and
    // headers are copied, not moved, because a second attempt may need them.
    auto current = session();
    if (!current) return current.error();
    if (!*current) return unauthorized();
    net::Headers h = headers;
    h.emplace_back("Authorization", "Bearer " + (*current)->accessToken);
    return send(method, path, body, std::move(h));
  };
  auto r = attempt();
  // Only one retry is made. If the renewal returns false, r keeps its 401 and successOnly turns it
  // into the API error.
  if (r && r->status == 401) {
    auto refreshed = refresh();
    if (!refreshed) return refreshed.error();
    if (*refreshed) r = attempt();
  }
  return successOnly(std::move(r));
}

Result<std::string> CloudClient::email() {
  auto r = authorised("GET", "/me");
  if (!r) return r.error();
  Json j = parseObject(r->body);
  return j.contains("email") && j["email"].is_string() ? j["email"].get<std::string>() : std::string();
}

Result<VaultVersion> CloudClient::vaultVersion() {
  auto r = authorised("GET", "/vault/version");
  if (!r) return r.error();
  Json j = parseObject(r->body);
  if (!j.contains("version") || !j["version"].is_number_integer() || !j.contains("size") ||
      !j["size"].is_number_integer())
    return Err("la versión de la nube no tiene un formato válido");
  return VaultVersion{j["version"].get<int64_t>(), j["size"].get<int64_t>()};
}

Result<std::optional<RemoteVault>> CloudClient::getVault() {
  auto r = authorised("GET", "/vault");
  if (!r) {
    // A 404 means that the account has no vault yet, which is an empty result and not a failure.
    if (apiErrorStatus(r.error().code) == 404) return std::optional<RemoteVault>();
    return r.error();
  }
  auto header = r->header("x-vault-version");
  int64_t version = 0;
  try {
    size_t used = 0;
    version = header ? std::stoll(*header, &used) : -1;
    // stoll stops at the first character that is not a digit, so "12abc" would pass as 12;
    // comparing the consumed length refuses it. A missing header also ends as -1, and the catch
    // does the same for text without a number or one out of range.
    if (!header || used != header->size()) version = -1;
  } catch (const std::exception&) {
    version = -1;
  }
  if (version < 0) return Err("la nube no dijo la versión de la copia");
  return std::optional<RemoteVault>(RemoteVault{std::move(r->body), version});
}

// ifMatch travels as the If-Match header, making the write conditional on that version; the result
// is the version number the server reports for the saved copy.
Result<int64_t> CloudClient::putVault(const std::string& blob, int64_t ifMatch) {
  auto r = authorised("PUT", "/vault", blob,
                      {{"Content-Type", "application/octet-stream"}, {"If-Match", std::to_string(ifMatch)}});
  if (!r) return r.error();
  Json j = parseObject(r->body);
  if (!j.contains("version") || !j["version"].is_number_integer()) return Err("la nube no dijo la versión guardada");
  return j["version"].get<int64_t>();
}

Status CloudClient::deleteVault() { return statusOf(authorised("DELETE", "/vault")); }
Status CloudClient::logout() { return statusOf(authorised("POST", "/auth/logout")); }
Status CloudClient::deleteAccount() { return statusOf(authorised("DELETE", "/auth/account")); }

}  // namespace corvena::sync
