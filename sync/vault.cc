/*
 * Seals a plaintext into one blob and opens it again with a passphrase, a recovery phrase or the
 * data key itself. The payload is encrypted under a random data key, and the passphrase and the
 * recovery phrase each unwrap that same key, so replacing the passphrase leaves the payload key
 * alone. The openers share one path: read the header, obtain the data key, decrypt the payload.
 * They return a session, the data key with its wrapped record, which is what sealing the next blob
 * needs.
 */
#include "sync/vault.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "core/common/ids.h"
#include "core/common/json_check.h"
#include "sync/bip39.h"
#include "sync/crypto.h"

namespace corvena::sync {
namespace {

// The array also holds a terminating NUL, so its uses pass the length 4 explicitly.
constexpr char kMagic[] = "CRV1";
constexpr const char* kKdfName = "PBKDF2-SHA256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kEntropyBytes = 16;
// GCM output is as long as its input plus the tag: a 32-byte key wraps to 48 bytes, the 16-byte
// entropy to 32. Readers demand these exact sizes.
constexpr size_t kWrappedKeyBytes = kKeyBytes + kGcmTagBytes;
constexpr size_t kWrappedEntropyBytes = kEntropyBytes + kGcmTagBytes;

// Codes are compared by content, not by pointer. A code outside the first three gets the recovery
// phrase text, so a new code needs its own branch.
Error vaultError(const char* code) {
  std::string message = std::string(code) == kBadFormat  ? "La copia no tiene el formato de una bóveda"
                        : std::string(code) == kWrongKey ? "La clave no abre la copia"
                        : std::string(code) == kWeakKdf  ? "La copia usa una derivación de clave demasiado débil"
                                                         : "La frase de recuperación no es válida";
  return Err(std::move(message), code);
}

// A fresh IV on each call is essential: the data key seals the entropy and every payload, and GCM
// breaks down when a key and IV pair repeats. The label must be given again, unchanged, to
// decrypt.
SealedValue seal(std::string_view key, std::string_view plaintext, std::string_view label) {
  SealedValue v;
  v.iv = randomBytes(kGcmIvBytes);
  v.ct = gcmEncrypt(key, v.iv, plaintext, label);
  return v;
}

// GCM cannot tell a wrong key from altered bytes or a different label, so all of them end as
// kWrongKey.
Result<std::string> unseal(std::string_view key, const SealedValue& v, std::string_view label) {
  auto plain = gcmDecrypt(key, v.iv, v.ct, label);
  if (!plain) return vaultError(kWrongKey);
  return std::move(*plain);
}

std::string passphraseKey(std::string_view passphrase, const KdfParams& kdf) {
  return pbkdf2Sha256(normalisePassphrase(passphrase), kdf.salt, kdf.iterations);
}

// The entropy is already 16 random bytes, so a fast derivation is enough here; the slow PBKDF2 is
// for passphrases people choose.
std::string recoveryKey(std::string_view entropy, std::string_view salt) {
  return hkdfSha256(entropy, salt, kRecoveryInfoLabel);
}

// Count and salt must be set before passphraseKey reads them. Only kdf and byPassphrase change;
// the recovery members stay as they were. Rewrapping also moves a record with another count to
// kVaultIterations.
void wrapForPassphrase(WrappedKeys& wrapped, std::string_view dataKey, std::string_view passphrase) {
  wrapped.kdf.iterations = kVaultIterations;
  wrapped.kdf.salt = randomBytes(kSaltBytes);
  wrapped.byPassphrase = seal(passphraseKey(passphrase, wrapped.kdf), dataKey, kPassphraseWrapLabel);
}

Json sealedJson(const SealedValue& v) { return Json{{"iv", base64Encode(v.iv)}, {"ct", base64Encode(v.ct)}}; }

// Strict Base64 text member of `obj`, decoded.
std::optional<std::string> bytesMember(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return base64Decode(it->get_ref<const std::string&>());
}

// Gives nothing unless the IV and the ciphertext have their exact lengths, so a value that passes
// can go straight to unseal.
std::optional<SealedValue> sealedFromJson(const Json& obj, const char* name, size_t ctBytes) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  auto iv = bytesMember(*it, "iv");
  auto ct = bytesMember(*it, "ct");
  if (!iv || !ct || iv->size() != kGcmIvBytes || ct->size() != ctBytes) return std::nullopt;
  return SealedValue{std::move(*iv), std::move(*ct)};
}

// The key is moved into the session only after decryption has used it. The header's wrapped record
// goes along, so the caller can seal again without asking for the passphrase.
Result<OpenedVault> decryptPayload(const VaultHeader& header, std::string dataKey) {
  auto plain = gcmDecrypt(dataKey, header.iv, header.ciphertext, kDataLabel);
  if (!plain) return vaultError(kWrongKey);
  return OpenedVault{VaultSession{std::move(dataKey), header.wrapped}, std::move(*plain)};
}

// NFKC gives one form to texts that look alike: "é" as one code point or as "e" plus an accent, or
// a full-width "Ａ" and a plain "A". A failure here comes from ICU itself, hence an exception and
// not a vault error.
icu::UnicodeString nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU sin normalización NFKC");
  icu::UnicodeString out =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int(text.size()))), status);
  if (U_FAILURE(status)) throw std::runtime_error("la normalización NFKC falló");
  return out;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// Case and spaces are kept, so "Clave" and "clave " derive different keys.
std::string normalisePassphrase(std::string_view passphrase) { return utf8(nfkc(passphrase)); }

std::string normaliseRecoveryPhrase(std::string_view phrase) {
  // The root locale keeps lower-casing independent of the device's language; under Turkish rules
  // "I" would become a dotless "ı" and the word would not match.
  icu::UnicodeString lower = nfkc(phrase).toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  bool pendingSpace = false;
  for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
    UChar32 c = lower.char32At(i);
    if (u_isUWhiteSpace(c)) {
      // A space is only noted here and written before the next visible character. For "  Uno   dos
      // " the leading run is ignored because out is empty, the middle run becomes one space, and
      // the last one is never written: "uno dos".
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace) out.append(UChar32(' '));
    pendingSpace = false;
    out.append(c);
  }
  return utf8(out);
}

// Raw bytes go in as Base64 because JSON strings must be valid UTF-8. The blob header and the
// session text share this record.
Json wrappedToJson(const WrappedKeys& w) {
  return Json{{"kdf", Json{{"name", kKdfName}, {"iterations", w.kdf.iterations}, {"salt", base64Encode(w.kdf.salt)}}},
              {"byPassphrase", sealedJson(w.byPassphrase)},
              {"recoverySalt", base64Encode(w.recoverySalt)},
              {"byRecovery", sealedJson(w.byRecovery)},
              {"recoveryEntropy", sealedJson(w.recoveryEntropy)}};
}

Result<WrappedKeys> wrappedFromJson(const Json& json) {
  if (!json.is_object()) return vaultError(kBadFormat);
  auto kdf = json.find("kdf");
  if (kdf == json.end() || !kdf->is_object()) return vaultError(kBadFormat);
  auto name = kdf->find("name");
  auto iterations = kdf->find("iterations");
  // Only a non-negative integer counts as unsigned, so -1 and 600000.5 are both refused.
  if (name == kdf->end() || *name != kKdfName || iterations == kdf->end() || !iterations->is_number_unsigned())
    return vaultError(kBadFormat);
  uint64_t count = iterations->get<uint64_t>();
  // The bound is tested on the 64-bit value, before the cast below to 32 bits; otherwise
  // 4294967297 would shrink to 1.
  if (count == 0 || count > kMaxVaultIterations) return vaultError(kBadFormat);
  auto salt = bytesMember(*kdf, "salt");
  auto recoverySalt = bytesMember(json, "recoverySalt");
  auto byPassphrase = sealedFromJson(json, "byPassphrase", kWrappedKeyBytes);
  auto byRecovery = sealedFromJson(json, "byRecovery", kWrappedKeyBytes);
  auto entropy = sealedFromJson(json, "recoveryEntropy", kWrappedEntropyBytes);
  if (!salt || salt->empty() || !recoverySalt || recoverySalt->empty() || !byPassphrase || !byRecovery || !entropy)
    return vaultError(kBadFormat);
  return WrappedKeys{KdfParams{uint32_t(count), std::move(*salt)}, std::move(*byPassphrase), std::move(*recoverySalt),
                     std::move(*byRecovery), std::move(*entropy)};
}

// The recovery salt must exist before recoveryKey uses it. The phrase returned is the same entropy
// written as words.
NewVault createVault(std::string_view passphrase) {
  VaultSession s;
  s.dataKey = randomBytes(kKeyBytes);
  std::string entropy = randomBytes(kEntropyBytes);
  s.wrapped.recoverySalt = randomBytes(kSaltBytes);
  s.wrapped.byRecovery = seal(recoveryKey(entropy, s.wrapped.recoverySalt), s.dataKey, kRecoveryWrapLabel);
  // Entropy and data key each unlock the other, which lets showRecoveryPhrase rebuild the phrase
  // from an open session.
  s.wrapped.recoveryEntropy = seal(s.dataKey, entropy, kEntropyLabel);
  wrapForPassphrase(s.wrapped, s.dataKey, passphrase);
  return NewVault{std::move(s), entropyToMnemonic(entropy)};
}

// Layout: 4 bytes of magic, 4 of header length, the JSON header, then ciphertext and tag up to the
// end. The payload's length is not stored; the reader takes what is left.
std::string sealVault(const VaultSession& session, std::string_view plaintext) {
  SealedValue payload = seal(session.dataKey, plaintext, kDataLabel);
  std::string header = Json{{"wrapped", wrappedToJson(session.wrapped)}, {"iv", base64Encode(payload.iv)}}.dump();
  std::string blob;
  blob.reserve(8 + header.size() + payload.ct.size());
  blob.append(kMagic, 4);
  appendUint32(blob, uint32_t(header.size()));
  blob += header;
  blob += payload.ct;
  return blob;
}

Result<VaultHeader> readVaultHeader(std::string_view blob) {
  // At least 8 bytes are needed before the magic and the length can be read.
  if (blob.size() < 8 || blob.substr(0, 4) != std::string_view(kMagic, 4)) return vaultError(kBadFormat);
  // Held in 64 bits so that 8 + h cannot wrap: in 32 bits a length of 4294967295 would give 7 and
  // pass the next test.
  const uint64_t h = readUint32(blob.substr(4));
  if (8 + h > blob.size()) return vaultError(kBadFormat);
  std::string text(blob.substr(8, size_t(h)));
  if (checkJson(text) != JsonCheck::kValid) return vaultError(kBadFormat);
  // With exceptions turned off, a failed parse yields a discarded value, which the is_object test
  // refuses.
  Json header = Json::parse(text, nullptr, false);
  if (!header.is_object() || !header.contains("wrapped")) return vaultError(kBadFormat);
  auto wrapped = wrappedFromJson(header["wrapped"]);
  if (!wrapped) return wrapped.error();
  auto iv = bytesMember(header, "iv");
  std::string_view ct = blob.substr(8 + size_t(h));
  // An empty plaintext still leaves a 16-byte tag, so exactly 16 bytes is accepted and 15 is not.
  if (!iv || iv->size() != kGcmIvBytes || ct.size() < kGcmTagBytes) return vaultError(kBadFormat);
  return VaultHeader{std::move(*wrapped), std::move(*iv), std::string(ct)};
}

Result<OpenedVault> openWithPassphrase(std::string_view blob, std::string_view passphrase, uint32_t minimumIterations) {
  auto header = readVaultHeader(blob);
  if (!header) return header.error();
  // Tested before the costly derivation, so a low count answers kWeakKdf whatever the passphrase.
  // A count equal to the minimum passes.
  if (header->wrapped.kdf.iterations < minimumIterations) return vaultError(kWeakKdf);
  auto dataKey =
      unseal(passphraseKey(passphrase, header->wrapped.kdf), header->wrapped.byPassphrase, kPassphraseWrapLabel);
  if (!dataKey) return dataKey.error();
  return decryptPayload(*header, std::move(*dataKey));
}

Result<OpenedVault> openWithRecoveryPhrase(std::string_view blob, std::string_view phrase) {
  // The phrase is checked before the blob, so a mistyped word answers kBadRecovery even for a
  // malformed blob. A valid phrase of another vault gets as far as unseal and answers kWrongKey.
  auto entropy = mnemonicToEntropy(normaliseRecoveryPhrase(phrase));
  if (!entropy) return vaultError(kBadRecovery);
  auto header = readVaultHeader(blob);
  if (!header) return header.error();
  auto dataKey =
      unseal(recoveryKey(*entropy, header->wrapped.recoverySalt), header->wrapped.byRecovery, kRecoveryWrapLabel);
  if (!dataKey) return dataKey.error();
  return decryptPayload(*header, std::move(*dataKey));
}

// Skips unwrapping, so no passphrase is involved. The returned session takes its wrapped record
// from the blob, not from the caller.
Result<OpenedVault> openWithDataKey(std::string_view blob, std::string_view dataKey) {
  auto header = readVaultHeader(blob);
  if (!header) return header.error();
  if (dataKey.size() != kKeyBytes) return vaultError(kWrongKey);
  return decryptPayload(*header, std::string(dataKey));
}

// Runs the full derivation with the session's own salt and count, so it is as slow as opening by
// passphrase.
bool checkPassphrase(const VaultSession& session, std::string_view passphrase) {
  auto key = gcmDecrypt(passphraseKey(passphrase, session.wrapped.kdf), session.wrapped.byPassphrase.iv,
                        session.wrapped.byPassphrase.ct, kPassphraseWrapLabel);
  // Unwrapping is not enough: the key inside must also be the one this session uses.
  return key && *key == session.dataKey;
}

Result<std::string> showRecoveryPhrase(const VaultSession& session) {
  auto entropy = unseal(session.dataKey, session.wrapped.recoveryEntropy, kEntropyLabel);
  if (!entropy) return entropy.error();
  return entropyToMnemonic(*entropy);
}

// Works on a copy, so the caller's session keeps the old wrap. The new passphrase reaches a blob
// only when sealVault is given the returned session.
VaultSession changePassphrase(const VaultSession& session, std::string_view newPassphrase) {
  VaultSession next = session;
  wrapForPassphrase(next.wrapped, next.dataKey, newPassphrase);
  return next;
}

// Base64 hides nothing: the text holds the data key and must be kept as secret as the key itself.
std::string sessionToText(const VaultSession& session) {
  return Json{{"k", base64Encode(session.dataKey)}, {"w", wrappedToJson(session.wrapped)}}.dump();
}

Result<VaultSession> sessionFromText(std::string_view text) {
  std::string t(text);
  if (checkJson(t) != JsonCheck::kValid) return vaultError(kBadFormat);
  Json json = Json::parse(t, nullptr, false);
  if (!json.is_object() || !json.contains("w")) return vaultError(kBadFormat);
  auto key = bytesMember(json, "k");
  if (!key || key->size() != kKeyBytes) return vaultError(kBadFormat);
  // The stored record passes the same length and iteration checks as one read from a blob.
  auto wrapped = wrappedFromJson(json["w"]);
  if (!wrapped) return wrapped.error();
  return VaultSession{std::move(*key), std::move(*wrapped)};
}

}  // namespace corvena::sync
