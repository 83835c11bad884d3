// restart_app: the process ends and a new instance of the same program starts with the same
// command line (re-exec of /proc/self/exe). Images handed to the byte store are written first,
// then the live database is written once more and synchronously: when that fails the restart is
// refused with the reason, so nothing in memory is lost. No descriptor of this process survives
// into the new one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/common/result.h"

namespace corvena::host {

// The command line of this process as the kernel holds it.
std::vector<std::string> ownCommandLine();

// Replaces the process image; returns only on failure. `exec` stands in for execv in tests.
using ExecFn = std::function<Status(const std::string& program, const std::vector<std::string>& argv)>;
Status restartApp(const ExecFn& exec = {});

}  // namespace corvena::host
