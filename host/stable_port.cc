#include "host/stable_port.h"

#include <cstdint>

namespace corvena::host {

int stablePort(std::string_view dataDir) {
  // FNV-1a: fixed by its definition, so the port does not change with the compiler or library.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : dataDir) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return kStablePortFirst + static_cast<int>(hash % kStablePortCount);
}

}  // namespace corvena::host
