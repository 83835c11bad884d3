// Any bytes through the Yahoo Finance portfolio reader and the engine's plan of an upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/formats.h"
#include "fuzz/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  corvena::io::readYahooCsv(text);
  corvena::fuzz::planAll("Symbol,Trade Date,Purchase Price,Quantity,Transaction Type\n" + text);
  return 0;
}
