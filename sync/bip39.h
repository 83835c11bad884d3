// Recovery phrases: the BIP-39 encoding of entropy as words of the standard English list
// (shipped in data/bip39-english.txt and built into the program), with its SHA-256 checksum.
// Only the encoding: no seed derivation, no other word lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvena::sync {

// The 2,048 words in list order.
const std::vector<std::string>& bip39Words();

// Words joined by single spaces. REQUIRES: 16, 20, 24, 28 or 32 bytes.
std::string entropyToMnemonic(std::string_view entropy);
// The entropy of a phrase of 12, 15, 18, 21 or 24 lower-case list words joined by single spaces
// whose checksum holds; nothing otherwise.
std::optional<std::string> mnemonicToEntropy(std::string_view phrase);

}  // namespace corvena::sync
