/*
 * Turns a payload into a passphrase-protected text file and back. Sealing creates a new vault,
 * encrypts the payload under it and writes the header line followed by Base64; opening undoes
 * those steps in reverse. makeBackup and restoreBackup wrap this pair around the live database.
 */
#include "sync/backup.h"

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/db/db.h"
#include "sync/crypto.h"
#include "sync/vault.h"

namespace corvena::sync {
namespace {

// Counts the bytes that do not continue a UTF-8 sequence: "ñ" is two bytes (C3 B1) but counts
// once.
size_t codePoints(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((uint8_t(c) & 0xc0) != 0x80) ++n;
  return n;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Result<BackupFile> sealBackup(std::string_view payload, std::string_view passphrase, int64_t nowMs) {
  if (codePoints(passphrase) < kBackupMinPassphrase) return Err(kBackupShortPassphrase, "short-passphrase");
  NewVault vault = createVault(passphrase);
  std::string text(kBackupHeaderLine);
  text += base64Encode(sealVault(vault.session, payload));
  return BackupFile{"corvena-copia-" + isoFromMs(nowMs).substr(0, 10) + ".corvenabak", std::move(text)};
}

Result<Payload> openBackup(std::string_view text, std::string_view passphrase) {
  const Error badFormat = Err("Este fichero no es una copia de Corvena.", kBadFormat);
  if (text.substr(0, kBackupHeaderLine.size()) != kBackupHeaderLine) return badFormat;
  std::string_view rest = text.substr(kBackupHeaderLine.size());
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
  auto blob = base64Decode(rest);
  if (!blob) return badFormat;
  auto opened = openWithPassphrase(*blob, passphrase);
  if (!opened) return opened.error();
  return readPayload(opened->plaintext);
}

Result<BackupFile> makeBackup(std::string_view passphrase, const WalletValuesFn& values) {
  // sealBackup checks this too; testing here first avoids building the live payload for a
  // passphrase that will be refused.
  if (codePoints(passphrase) < kBackupMinPassphrase) return Err(kBackupShortPassphrase, "short-passphrase");
  return sealBackup(livePayload(values).bytes, passphrase, nowMs());
}

Status restoreBackup(std::string_view text, std::string_view passphrase, const std::string& userId) {
  // Decryption and payload checks finish before the database is touched, so a wrong passphrase
  // leaves it as it was.
  auto payload = openBackup(text, passphrase);
  if (!payload) return payload.error();
  return db::replaceFromForeign(payload->image, userId, "antes-de-sincronizar");
}

}  // namespace corvena::sync
