// `corvena import` and `corvena export`: thin wrappers over the upload and export routes on the
// data folder, refused while another process holds it.
#pragma once

#include <string>
#include <vector>

namespace corvena::app {

// args[0] is "import" / "export". Exit status: 0 done, 1 refused or failed, 2 wrong usage.
int importCommand(const std::vector<std::string>& args);
int exportCommand(const std::vector<std::string>& args);

}  // namespace corvena::app
