// Any bytes through the QIF reader, with both number rules, and the engine's plan of an upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/custom_csv.h"
#include "core/io/formats.h"
#include "fuzz/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  corvena::io::readQif(text);
  corvena::io::detectAssets(corvena::io::qifAssetTxs(text));
  corvena::fuzz::planAll("!Type:Invst\n" + text);
  return 0;
}
