// Identifiers: the record id generator (random base-36 digits followed by the current time in
// milliseconds in base 36) and random UUIDs (version 4). Both read the core clock and a
// cryptographically secure random source.
#pragma once

#include <cstdint>
#include <string>

namespace corvena {

std::string newId();
std::string newUuid();
std::string toBase36(uint64_t value);
// n bytes from the secure random source.
std::string randomBytes(size_t n);
std::string toHex(const std::string& bytes);

}  // namespace corvena
