/*
 * Converts entropy to a recovery phrase and back, eleven bits per word. Both directions share one
 * word list, loaded on first use, and the same bit order, highest bit of each byte first. Encoding
 * appends the leading bits of the entropy's SHA-256, and decoding recomputes them to detect a
 * mistyped phrase.
 */
#include "sync/bip39.h"

#include <openssl/sha.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace corvena::sync {

extern const char kBip39EnglishText[];

namespace {

std::vector<std::string> loadWords() {
  std::vector<std::string> words;
  std::istringstream in(kBip39EnglishText);
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) words.push_back(w);
  // The binary search below and every phrase on every device depend on this exact list.
  if (words.size() != 2048 || !std::is_sorted(words.begin(), words.end()))
    throw std::logic_error("la lista de palabras de recuperación no es la estándar");
  return words;
}

std::string sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

bool bitAt(std::string_view bytes, size_t i) { return (uint8_t(bytes[i / 8]) >> (7 - i % 8)) & 1; }

}  // namespace

const std::vector<std::string>& bip39Words() {
  static const std::vector<std::string> words = loadWords();
  return words;
}

std::string entropyToMnemonic(std::string_view entropy) {
  size_t n = entropy.size();
  if (n < 16 || n > 32 || n % 4 != 0) throw std::invalid_argument("entropía de longitud no admitida");
  std::string bits(entropy);
  bits += sha256(entropy)[0];  // at most 8 checksum bits are used (n * 8 / 32)
  // One checksum bit per 32 entropy bits: 16 bytes give 128 + 4 = 132 bits, or 12 words; 32 bytes
  // give 256 + 8 = 264, or 24 words.
  size_t total = n * 8 + n * 8 / 32;
  std::string out;
  for (size_t w = 0; w < total / 11; ++w) {
    size_t index = 0;
    for (size_t b = 0; b < 11; ++b) index = (index << 1) | bitAt(bits, w * 11 + b);
    if (w) out += ' ';
    out += bip39Words()[index];
  }
  return out;
}

std::optional<std::string> mnemonicToEntropy(std::string_view phrase) {
  const auto& list = bip39Words();
  std::vector<size_t> indices;
  size_t start = 0;
  // The <= lets an empty last piece be looked up as well, so an empty phrase or a trailing space
  // fails as an unknown word.
  while (start <= phrase.size()) {
    size_t end = phrase.find(' ', start);
    if (end == std::string_view::npos) end = phrase.size();
    std::string word(phrase.substr(start, end - start));
    auto it = std::lower_bound(list.begin(), list.end(), word);
    if (it == list.end() || *it != word) return std::nullopt;
    indices.push_back(size_t(it - list.begin()));
    start = end + 1;
  }
  size_t count = indices.size();
  if (count < 12 || count > 24 || count % 3 != 0) return std::nullopt;
  // Reverses the sizes used in encoding: 12 words hold 132 bits, of which 132 * 32 / 33 = 128 are
  // entropy and 4 are checksum.
  size_t total = count * 11, entBits = total * 32 / 33;
  std::string bits((total + 7) / 8, '\0');
  for (size_t w = 0; w < count; ++w)
    for (size_t b = 0; b < 11; ++b)
      if ((indices[w] >> (10 - b)) & 1) {
        size_t i = w * 11 + b;
        bits[i / 8] = char(uint8_t(bits[i / 8]) | (0x80 >> (i % 8)));
      }
  std::string entropy = bits.substr(0, entBits / 8);
  std::string check = sha256(entropy);
  // The bits after the entropy must equal the first bits of its hash; one mismatch refuses the
  // phrase.
  for (size_t i = entBits; i < total; ++i)
    if (bitAt(bits, i) != bitAt(check, i - entBits)) return std::nullopt;
  return entropy;
}

}  // namespace corvena::sync
