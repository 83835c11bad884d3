// Any bytes through the own-format reader and the engine's plan of an upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/formats.h"
#include "fuzz/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)corvena::io::readOwnFile(text);
  corvena::fuzz::planAll(text);
  return 0;
}
