// The primitives every sealed copy is made of: strict standard Base64, AES-256-GCM with
// associated data, PBKDF2-HMAC-SHA-256, HKDF-SHA-256 and gzip, all over OpenSSL and zlib.
// Nothing here knows a file format; callers decide what a failure means to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.h"

namespace corvena::sync {

inline constexpr size_t kGcmIvBytes = 12;
inline constexpr size_t kGcmTagBytes = 16;
inline constexpr size_t kKeyBytes = 32;

// Unsigned 32-bit big-endian: appended to `out`; read from the first four bytes of `bytes`
// (REQUIRES: at least four).
void appendUint32(std::string& out, uint32_t value);
uint32_t readUint32(std::string_view bytes);

// Standard alphabet with "=" padding, no line breaks; accepts inputs of any size.
std::string base64Encode(std::string_view bytes);
// The bytes of canonical standard Base64 (length a multiple of 4, padding only at the end,
// unused bits zero), or nothing for any other text, white space included.
std::optional<std::string> base64Decode(std::string_view text);

// AES-256-GCM. REQUIRES: key of kKeyBytes, iv of kGcmIvBytes. Output: ciphertext then tag.
std::string gcmEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext, std::string_view aad);
// The plaintext, or nothing when the tag does not verify (wrong key, altered bytes, other aad)
// or the input is shorter than a tag.
std::optional<std::string> gcmDecrypt(std::string_view key, std::string_view iv, std::string_view sealed,
                                      std::string_view aad);

// 32-byte keys.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations);
std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info);

// gzip stream (RFC 1952) at the given zlib level.
std::string gzipCompress(std::string_view bytes, int level);
// The inflated bytes of one complete gzip stream with nothing after it; an error otherwise.
Result<std::string> gzipDecompress(std::string_view bytes);

}  // namespace corvena::sync
