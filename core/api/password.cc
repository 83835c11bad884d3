/*
 * Derives salted password digests and checks passwords against stored ones. Hashing writes the
 * iteration count into the text, and verification derives again with the count it finds there, so
 * hashes made with another count still verify after the default changes.
 */
#include "core/api/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <climits>
#include <stdexcept>
#include <string_view>

#include "core/common/ids.h"

namespace corvena::api {
namespace {

constexpr std::string_view kPrefix = "pbkdf2$";
constexpr size_t kDigestBytes = 32;

// The salt goes in as the characters of its text; its hex is not decoded. Hashing and verification
// share this function and so agree on that.
std::string digestHex(const std::string& password, const std::string& salt, int iterations) {
  unsigned char out[kDigestBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof out, out) != 1) {
    throw std::runtime_error("no se pudo derivar la contraseña");
  }
  return toHex(std::string(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace

std::string newPasswordSalt() { return toHex(randomBytes(16)); }

std::string hashPassword(const std::string& password, const std::string& salt, int iterations) {
  return std::string(kPrefix) + std::to_string(iterations) + "$" + digestHex(password, salt, iterations);
}

bool verifyPassword(const std::string& password, const std::string& storedHash, const std::string& salt) {
  if (storedHash.rfind(kPrefix, 0) != 0) return false;
  std::string_view rest = std::string_view(storedHash).substr(kPrefix.size());
  size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  std::string_view countText = rest.substr(0, dollar);
  std::string_view stored = rest.substr(dollar + 1);
  // Anything after a further "$" is ignored: "pbkdf2$1000$ab$x" compares only "ab".
  if (size_t more = stored.find('$'); more != std::string_view::npos) stored = stored.substr(0, more);

  long long count = 0;
  auto [end, ec] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
  // A count that is not wholly a number, such as "12x", or that overflows falls back to the
  // default. "0" does parse, and is refused below.
  if (ec != std::errc() || end != countText.data() + countText.size()) count = kPasswordIterations;
  if (count < 1 || count > INT_MAX) return false;  // no derivation is possible with such a count

  std::string candidate = digestHex(password, salt, static_cast<int>(count));
  // CRYPTO_memcmp reads the same length from both sides, so unequal lengths must be ruled out
  // first.
  if (candidate.size() != stored.size()) return false;
  return CRYPTO_memcmp(candidate.data(), stored.data(), stored.size()) == 0;
}

}  // namespace corvena::api
