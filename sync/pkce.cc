/*
 * Makes the sign-in verifier and its SHA-256 challenge, both passed through the same Base64url
 * encoder.
 */
#include "sync/pkce.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/common/ids.h"

namespace corvena::sync {

std::string base64UrlNoPad(std::string_view bytes) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For 32 bytes the buffer
  // is 45, the encoded text 44, and 43 characters remain once the one "=" is dropped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::string pkceVerifier() { return base64UrlNoPad(randomBytes(32)); }

std::string pkceChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64UrlNoPad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace corvena::sync
