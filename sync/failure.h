// Failures of the sync and backup operations as the interface sees them: one code per kind of
// trouble (the code picks the message the user reads) and the detail behind it. Errors inside
// sync/ carry their kind in Error::code; this is where they become failure codes.
#pragma once

#include <string>

#include "core/common/result.h"

namespace corvena::sync {

// Error::code of a network failure (nothing reached the account server or no answer came).
inline constexpr const char* kOfflineError = "offline";
// Error::code of an account server error answer: "api:" and the status; the message is the
// answer's `error` code ("http-<status>" when it had none).
std::string apiErrorCode(int status);
// The status of an Error::code made by apiErrorCode, or 0.
int apiErrorStatus(const std::string& code);

struct SyncFailure {
  std::string code;
  std::string detail;
};

// First match wins: offline, unauthorized (401), too-large (413), conflict (409),
// wrong-passphrase, weak-kdf, bad-recovery, bad-format, newer-app, older-cloud, bad-figures, apple-cancelled
// (a message naming "cancel" or "1001" in any case), else unknown with the message.
SyncFailure toFailure(const Error& error);

// The text of "bad-figures": a copy with a figure that is not a number or is out of range is
// not applied.
inline constexpr const char* kBadFiguresMessage =
    "Esta copia trae cifras que no son números o están fuera de rango: no se ha aplicado. Tus datos siguen en este "
    "dispositivo.";

// The text shown for a failure code; "apple-cancelled" shows nothing (empty).
std::string failureMessage(const std::string& code);

}  // namespace corvena::sync
