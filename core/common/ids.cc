/*
 * Builds text identifiers from OpenSSL's random bytes. newId and newUuid both draw through
 * randomBytes, so when the source fails they throw instead of returning a guessable value;
 * toBase36 and toHex only format.
 */
#include "core/common/ids.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/common/clock.h"

namespace corvena {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // n = 0 skips the call and gives an empty string.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no hay fuente de aleatoriedad segura");
  }
  return out;
}

std::string toBase36(uint64_t value) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  std::string out;
  while (value) {
    // Digits come out lowest first, so each goes in front: 38 gives "2", then "12".
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  }
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a signed byte from 0x80 up would give a negative index.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string newId() {
  // About ten base-36 digits of a random fraction, like the text after "0." of a random number.
  std::string r = randomBytes(8);
  uint64_t v = 0;
  for (unsigned char c : r) v = (v << 8) | c;
  std::string frac;
  // A fixed count keeps zero digits, so the time always starts at the eleventh character.
  for (int i = 0; i < 10; ++i) {
    frac.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  }
  return frac + toBase36(static_cast<uint64_t>(nowMs()));
}

std::string newUuid() {
  std::string b = randomBytes(16);
  // The high four bits become version 4 (0xAB turns into 0x4B); in byte 8 the top two bits become
  // 10, the variant.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string hex = toHex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace corvena
