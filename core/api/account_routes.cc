// The account of the request's user: display name and e-mail, and the password change.
#include "core/api/account_routes.h"

#include "core/api/answers.h"
#include "core/api/password.h"
#include "core/api/request_fields.h"
#include "core/common/core_lock.h"
#include "core/common/utf8.h"
#include "core/db/db.h"

namespace corvena::api {
namespace {

constexpr const char* kNotFound = "Not found";

Json accountJson(const User& u) {
  return Json{{"username", u.username}, {"displayName", u.displayName.value_or("")}, {"email", u.email.value_or("")}};
}

// Non-blank characters, "@", non-blank characters, ".", non-blank characters; no blanks at all.
bool plausibleEmail(const std::string& email) {
  // The blank check covers the whole address, so it comes before the split at "@" and the later
  // steps need not repeat it.
  if (email.find_first_of(" \t\n\r\f\v") != std::string::npos) return false;
  const size_t at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  const std::string domain = email.substr(at + 1);
  const size_t dot = domain.find('.', 1);
  return dot != std::string::npos && dot + 1 < domain.size();
}

}  // namespace

void getAccount(Request& req, Answer& ans) {
  auto user = db::readUser(req.userId);
  if (!user) return sendError(ans, 404, kNotFound);
  ans.json(accountJson(*user));
}

void putAccount(Request& req, Answer& ans) {
  auto user = db::readUser(req.userId);
  if (!user) return sendError(ans, 404, kNotFound);
  // Unset means the request lacks the field and the stored value stays; a blank text is set but
  // empty, and clears it.
  std::optional<std::string> email, displayName;
  if (const Json* e = field(req, "email")) {
    if (!e->is_null() && !e->is_string()) return sendError(ans, 400, "Correo electrónico no válido");
    email = trim(textOf(e).value_or(""));
    if (!email->empty() && !plausibleEmail(*email)) return sendError(ans, 400, "Correo electrónico no válido");
  }
  if (const Json* d = field(req, "displayName")) {
    if (!d->is_null() && !d->is_string()) return sendError(ans, 400, "El nombre visible debe ser un texto");
    displayName = trim(textOf(d).value_or(""));
  }
  if (displayName) user->displayName = displayName->empty() ? std::nullopt : displayName;
  if (email) user->email = email->empty() ? std::nullopt : email;
  // The whole record goes back, password hash and salt included as read above. Both fields have
  // passed their checks by now, so a 400 stores nothing.
  db::createUser(*user);
  ans.json(accountJson(*user));
}

void changePassword(Request& req, Answer& ans) {
  auto user = db::readUser(req.userId);
  if (!user) return sendError(ans, 404, kNotFound);
  const std::string current = textOf(field(req, "current")).value_or("");
  const std::string next = textOf(field(req, "next")).value_or("");
  // Kept apart from `user`, which is read again later, to tell whether the password changed during
  // the wait.
  const std::string readHash = user->passHash;
  bool matches = false;
  std::string salt, hash;
  // The derivations take a noticeable moment: other requests may run meanwhile.
  waitUnlocked([&] {
    matches = verifyPassword(current, readHash, user->salt);
    // The length counts characters, not bytes, and is looked at only after a match, so a wrong
    // current password is the error reported first. A short new one leaves `hash` empty, which is
    // the signal tested below.
    if (matches && charCount(next) >= 8) {
      salt = newPasswordSalt();
      hash = hashPassword(next, salt);
    }
  });
  if (!matches) return sendError(ans, 400, "Contraseña actual incorrecta");
  if (hash.empty()) return sendError(ans, 400, "La nueva contraseña debe tener al menos 8 caracteres");
  // The record is read afresh because another request may have written it during the wait; storing
  // the old copy would undo that change.
  user = db::readUser(req.userId);
  if (!user) return sendError(ans, 404, kNotFound);
  if (user->passHash != readHash) {
    return sendError(ans, 409, "La contraseña ha cambiado mientras tanto: vuelve a intentarlo");
  }
  user->salt = salt;
  user->passHash = hash;
  db::createUser(*user);
  ans.status(204).end();
}

}  // namespace corvena::api
