// The encrypted backup file: one text file holding the header line and the Base64 of a vault
// with its own data key and passphrase (its recovery phrase is never kept or shown). Needs no
// account and no network. Restoring replaces the live database, after the automatic
// "antes-de-sincronizar" copy; a failure before the replacement changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/common/result.h"
#include "sync/payload.h"
#include "sync/snapshot.h"

namespace corvena::sync {

inline constexpr std::string_view kBackupHeaderLine = "CORVENA-BACKUP-1\n";
inline constexpr size_t kBackupMinPassphrase = 10;  // characters (code points)
inline constexpr const char* kBackupShortPassphrase = "Mínimo 10 caracteres.";

struct BackupFile {
  std::string name;  // corvena-copia-YYYY-MM-DD.corvenabak
  std::string text;
};

// Seals `payload` under a new vault of `passphrase`. Fails with kBackupShortPassphrase.
Result<BackupFile> sealBackup(std::string_view payload, std::string_view passphrase, int64_t nowMs);
// The payload of a backup text. Errors: code "bad-format" (header, Base64, vault layout),
// "weak-kdf", "wrong-key", or the payload messages of readPayload.
Result<Payload> openBackup(std::string_view text, std::string_view passphrase);

// make backup / restore backup on the live database. REQUIRE the core lock.
Result<BackupFile> makeBackup(std::string_view passphrase, const WalletValuesFn& values);
// Replaces the live database for `userId`; schema mismatches fail with code "newer"/"older".
Status restoreBackup(std::string_view text, std::string_view passphrase, const std::string& userId);

}  // namespace corvena::sync
