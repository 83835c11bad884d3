// The catalogue's JSON shape read straight into rows of texts (not a public module).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvena::market::detail {

struct CatalogJson {
  std::string built;
  bool hasRows = false;
  std::vector<std::vector<std::string>> rows;  // only rows made entirely of texts
};

// False when the text is not one JSON object.
bool readCatalogJson(std::string_view text, CatalogJson& out);

}  // namespace corvena::market::detail
