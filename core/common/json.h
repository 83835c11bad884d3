// The JSON value type used everywhere: insertion-ordered, so records keep the field order
// they are documented with.
#pragma once

#include <nlohmann/json.hpp>

namespace corvena {
using Json = nlohmann::ordered_json;
}  // namespace corvena
