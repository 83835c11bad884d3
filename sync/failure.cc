/*
 * Turns an internal Error into a failure code for the interface, and that code into Spanish text.
 * toFailure tries the HTTP status from apiErrorStatus first, then the error's own code, and the
 * message wording last. The code it returns is the key failureMessage looks up.
 */
#include "sync/failure.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/db/db.h"
#include "sync/vault.h"

namespace corvena::sync {
namespace {

bool mentionsCancel(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values that UTF-8
  // bytes can have as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text.find("cancel") != std::string::npos || text.find("1001") != std::string::npos;
}

}  // namespace

std::string apiErrorCode(int status) { return "api:" + std::to_string(status); }

// 0 means "no server status" and sends toFailure on to its table of named codes; "api:413" gives
// 413.
int apiErrorStatus(const std::string& code) {
  if (code.rfind("api:", 0) != 0) return 0;
  try {
    return std::stoi(code.substr(4));
  } catch (const std::exception&) {
    // std::stoi throws when no digits follow the prefix or the number does not fit an int.
    return 0;
  }
}

SyncFailure toFailure(const Error& error) {
  static const std::map<std::string, std::string> byCode = {
      {kOfflineError, "offline"}, {kWrongKey, "wrong-passphrase"},
      {kWeakKdf, "weak-kdf"},     {kBadRecovery, "bad-recovery"},
      {kBadFormat, "bad-format"}, {"newer", "newer-app"},
      {"older", "older-cloud"},   {"too-large", "too-large"},
      {"conflict", "conflict"},   {db::kForeignFiguresError, "bad-figures"}};
  static const std::map<int, std::string> byStatus = {{401, "unauthorized"}, {413, "too-large"}, {409, "conflict"}};
  if (int status = apiErrorStatus(error.code)) {
    auto it = byStatus.find(status);
    // A status without an entry, such as 500, falls through; "api:500" is not in byCode either, so
    // the message decides.
    if (it != byStatus.end()) return {it->second, error.message};
  }
  auto it = byCode.find(error.code);
  if (it != byCode.end()) return {it->second, error.message};
  // Tested last, so a known code wins even when its message mentions cancelling.
  if (mentionsCancel(error.message)) return {"apple-cancelled", error.message};
  return {"unknown", error.message};
}

std::string failureMessage(const std::string& code) {
  static const std::map<std::string, std::string> texts = {
      {"offline", "Comprueba tu conexión e inténtalo de nuevo."},
      {"apple-failed", "No se pudo iniciar sesión con Apple. Inténtalo de nuevo."},
      {"unauthorized", "La sesión ha caducado. Inicia sesión con Apple otra vez."},
      {"wrong-passphrase", "La frase no es correcta. Revisa mayúsculas, espacios y acentos."},
      {"bad-recovery", "El código no es correcto. Revisa las palabras y su orden."},
      {"bad-format", "Este fichero no es una copia de Corvena."},
      {"newer-app", "Esta copia la hizo una versión más nueva de Corvena. Actualiza la app e inténtalo de nuevo."},
      {"older-cloud",
       "Esta copia la hizo una versión más antigua de Corvena. Abre Corvena en el otro dispositivo, actualízalo y "
       "vuelve a intentarlo."},
      {"too-large", "La copia supera el límite de 25 MB. Tus datos siguen en este dispositivo."},
      {"bad-figures", kBadFiguresMessage},
      {"conflict", "La nube ha cambiado mientras tanto. Inténtalo de nuevo."},
      {"apple-cancelled", ""}};
  auto it = texts.find(code);
  // An empty text still counts as found, so "apple-cancelled" stays silent instead of getting the
  // general sentence.
  return it != texts.end() ? it->second : "Ha ocurrido un error. Inténtalo de nuevo.";
}

}  // namespace corvena::sync
