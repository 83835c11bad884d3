// The vault: one sealed snapshot under a random data key, with that key wrapped under the
// user's passphrase (PBKDF2) and under the recovery phrase (HKDF of its BIP-39 entropy), and the
// recovery entropy wrapped under the data key. Owns the "CRV1" blob layout and the session text
// kept in the secret store. Every header field comes from a server this device does not control,
// so readers check lengths, Base64 and the iteration bound before any derivation or decryption.
// It does not know what the plaintext is (see payload.h) nor where blobs travel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"

namespace corvena::sync {

// Error codes carried in Error::code by every failure of this module.
inline constexpr const char* kBadFormat = "bad-format";
inline constexpr const char* kWrongKey = "wrong-key";
inline constexpr const char* kWeakKdf = "weak-kdf";
inline constexpr const char* kBadRecovery = "bad-recovery";

inline constexpr uint32_t kVaultIterations = 600'000;
// A stored count above this is refused as "bad-format": derivation time grows with it, and the
// count comes from the server.
inline constexpr uint32_t kMaxVaultIterations = 10'000'000;

// Associated data of each AES-GCM role and the HKDF info of the recovery key. Fixed forever:
// every device must use the same texts to open the same vault.
inline constexpr std::string_view kPassphraseWrapLabel = "corvena-vault-1/passphrase-wrap";
inline constexpr std::string_view kRecoveryWrapLabel = "corvena-vault-1/recovery-wrap";
inline constexpr std::string_view kDataLabel = "corvena-vault-1/data";
inline constexpr std::string_view kEntropyLabel = "corvena-vault-1/recovery-entropy";
inline constexpr std::string_view kRecoveryInfoLabel = "corvena-vault-1/recovery-key";

// An AES-GCM output with its IV (raw bytes; Base64 only in JSON).
struct SealedValue {
  std::string iv;
  std::string ct;  // ciphertext followed by the 16-byte tag
  bool operator==(const SealedValue&) const = default;
};

struct KdfParams {
  uint32_t iterations = kVaultIterations;
  std::string salt;
  bool operator==(const KdfParams&) const = default;
};

struct WrappedKeys {
  KdfParams kdf;
  SealedValue byPassphrase;
  std::string recoverySalt;
  SealedValue byRecovery;
  SealedValue recoveryEntropy;
  bool operator==(const WrappedKeys&) const = default;
};

struct VaultSession {
  std::string dataKey;  // 32 bytes
  WrappedKeys wrapped;
};

struct NewVault {
  VaultSession session;
  std::string recoveryPhrase;  // 12 words
};

struct VaultHeader {
  WrappedKeys wrapped;
  std::string iv;
  std::string ciphertext;  // payload ciphertext and tag
};

struct OpenedVault {
  VaultSession session;
  std::string plaintext;
};

// The record with members kdf, byPassphrase, recoverySalt, byRecovery, recoveryEntropy.
Json wrappedToJson(const WrappedKeys& wrapped);
// Members in any order; "bad-format" for anything but a well-formed record of exact lengths.
Result<WrappedKeys> wrappedFromJson(const Json& json);

// NFKC, UTF-8: the bytes a passphrase is derived from.
std::string normalisePassphrase(std::string_view passphrase);
// NFKC, lower case, trimmed, runs of white space as one space.
std::string normaliseRecoveryPhrase(std::string_view phrase);

NewVault createVault(std::string_view passphrase);
std::string sealVault(const VaultSession& session, std::string_view plaintext);
Result<VaultHeader> readVaultHeader(std::string_view blob);

Result<OpenedVault> openWithPassphrase(std::string_view blob, std::string_view passphrase,
                                       uint32_t minimumIterations = kVaultIterations);
Result<OpenedVault> openWithRecoveryPhrase(std::string_view blob, std::string_view phrase);
Result<OpenedVault> openWithDataKey(std::string_view blob, std::string_view dataKey);

bool checkPassphrase(const VaultSession& session, std::string_view passphrase);
Result<std::string> showRecoveryPhrase(const VaultSession& session);
VaultSession changePassphrase(const VaultSession& session, std::string_view newPassphrase);

// {"k": Base64 data key, "w": wrapped record}.
std::string sessionToText(const VaultSession& session);
Result<VaultSession> sessionFromText(std::string_view text);

}  // namespace corvena::sync
