// Bytes from hexadecimal text, for the known-answer tables of the sync suites.
#pragma once

#include <string>
#include <string_view>

namespace corvena::sync {

inline std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace corvena::sync
