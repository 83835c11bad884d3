/*
 * Byte-level building blocks in which each function takes whole buffers and returns a new string,
 * keeping no state between calls apart from one Base64 lookup table built on first use. The two
 * key derivations pack their inputs as OpenSSL parameters and share one helper that runs the
 * derivation. Failures follow two styles: producing functions throw when a library call fails,
 * while functions that read outside bytes (Base64 decoding, GCM opening, inflating) report bad
 * input through an empty optional or an error result. The key sizes that the derivations produce
 * are the ones the cipher functions demand.
 */
#include "sync/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace corvena::sync {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Reverse of kAlphabet: a character's slot holds its value 0 to 63, and -1 marks characters
// outside the alphabet. "=" is also -1, so padding is accepted only where the decoder skips the
// lookup. Indexing goes through unsigned char because a byte above 127 could otherwise become a
// negative index.
std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

// Owns one OpenSSL cipher context, freed on every return or throw. Creation can yield null, so
// both users test `ctx` first, and freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL takes int lengths; every piece this program encrypts fits, so a larger one is a bug.
int intLength(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) throw std::length_error("bloque demasiado grande para el cifrado");
  return static_cast<int>(n);
}

// Runs the named derivation for kKeyBytes of output. `params` points into the caller's buffers,
// which must stay alive until this returns, and the array must end with OSSL_PARAM_construct_end.
std::string deriveKey(const char* kdfName, OSSL_PARAM* params) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, kdfName, nullptr), EVP_KDF_free);
  if (!kdf) throw std::runtime_error(std::string("función de derivación no disponible: ") + kdfName);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  std::string out(kKeyBytes, '\0');
  // Anything but 1 is a failure; throwing here keeps the zero-filled `out` from being returned as
  // a key.
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    throw std::runtime_error(std::string("la derivación de clave falló: ") + kdfName);
  return out;
}

}  // namespace

// Most significant byte first: 0x01020304 appends 01 02 03 04.
void appendUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xff);
}

uint32_t readUint32(std::string_view bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(bytes[i]);
  return v;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One or two bytes are left; missing ones count as zero bits. The bytes 4D 61 make v = 0x4D6100,
  // whose top three sextets 19, 22 and 4 give "TWE", then "=".
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  static const std::array<int8_t, 256> table = decodeTable();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // Counts one or two trailing "=". A text made up of "====" also gets pad 2, but then fails in
  // the lookup, because its first two characters are still decoded.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t used = last ? 4 - pad : 4;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      int d = 0;
      // Positions taken by padding add six zero bits without a lookup. A "=" anywhere else reaches
      // the table, finds -1 and rejects the text.
      if (j < used) {
        d = table[static_cast<unsigned char>(text[i + j])];
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | uint32_t(d);
    }
    // The bits a padded group leaves unused must be zero, so each byte string has one text.
    if (used == 3 && (v & 0xff) != 0) return std::nullopt;
    // With two characters used, 12 bits arrive but just 8 are data. For three, "TWE=" gives
    // 0x4D6100 and passes, while "TWF=" gives 0x4D6140 and is refused, though both would yield the
    // bytes 4D 61.
    if (used == 2 && (v & 0xffff) != 0) return std::nullopt;
    out += char(v >> 16);
    if (used >= 3) out += char((v >> 8) & 0xff);
    if (used == 4) out += char(v & 0xff);
  }
  return out;
}

// The order of calls matters: key and IV, then the associated data (a null output buffer marks it
// as such), then the text, then the final step, after which the tag can be read. GCM is a stream
// mode, so the ciphertext is as long as the plaintext and the tag starts at plaintext.size().
// Reusing an IV under the same key breaks GCM, and nothing here checks for that.
std::string gcmEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext, std::string_view aad) {
  if (key.size() != kKeyBytes || iv.size() != kGcmIvBytes)
    throw std::invalid_argument("clave o IV de longitud errónea");
  CipherCtx c;
  std::string out(plaintext.size() + kGcmTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, fin = 0;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, u8(key), u8(iv)) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &n, u8(aad), intLength(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, o, &n, u8(plaintext), intLength(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, o + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kGcmTagBytes), o + plaintext.size()) != 1)
    throw std::runtime_error("el cifrado AES-GCM falló");
  return out;
}

// Mirrors gcmEncrypt, with the tag split off the end. The expected tag has to be set before the
// final step, because that step does the comparison; `out` already holds decrypted but unverified
// bytes by then and is dropped if it fails.
std::optional<std::string> gcmDecrypt(std::string_view key, std::string_view iv, std::string_view sealed,
                                      std::string_view aad) {
  if (key.size() != kKeyBytes || iv.size() != kGcmIvBytes || sealed.size() < kGcmTagBytes) return std::nullopt;
  size_t n = sealed.size() - kGcmTagBytes;
  std::string tag(sealed.substr(n));
  CipherCtx c;
  std::string out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, u8(key), u8(iv)) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, u8(aad), intLength(aad.size())) != 1 ||
      EVP_DecryptUpdate(c.ctx, o, &len, u8(sealed), intLength(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(kGcmTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, o + len, &fin) != 1)
    return std::nullopt;
  return out;
}

// `iter` and `digest` are locals because the parameters keep pointers to them instead of copies.
// The 0 passed as the digest's length makes OpenSSL measure the string itself.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations) {
  uint64_t iter = iterations;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  return deriveKey("PBKDF2", params);
}

// No mode is set, so OpenSSL runs its default for HKDF, extract followed by expand, with `info`
// entering in the expand step.
std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  return deriveKey("HKDF", params);
}

std::string gzipCompress(std::string_view bytes, int level) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("no se pudo iniciar la compresión");
  // The whole output has to fit, since deflate is called once with Z_FINISH and any result but
  // Z_STREAM_END counts as failure.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = const_cast<Bytef*>(u8(bytes));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("la compresión falló");
  out.resize(produced);
  return out;
}

Result<std::string> gzipDecompress(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Err("no se pudo iniciar la descompresión");
  z.next_in = const_cast<Bytef*>(u8(bytes));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::string chunk(1 << 16, '\0');
  // Inflates in pieces of 65536 bytes because the final size isn't known beforehand. The loop goes
  // on while zlib answers Z_OK and leaves on the end of the stream or on an error.
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK || rc == Z_STREAM_END) out.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ended early
  }
  // Bytes left after the stream make the input invalid too, even when the stream itself was
  // intact.
  bool complete = rc == Z_STREAM_END && z.avail_in == 0;
  // Copied before inflateEnd, which releases the stream. Input that is merely cut short leaves no
  // zlib message, so the fallback text is used.
  std::string message = z.msg ? z.msg : "flujo gzip incompleto";
  inflateEnd(&z);
  if (!complete) return Err(message);
  return out;
}

}  // namespace corvena::sync
