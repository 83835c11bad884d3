// The loopback port a data folder asks for at every launch. The web view's and the browser's
// local storage (the interface's device keys) belong to an origin, and the origin carries the
// port: one port per data folder keeps those keys from one launch to the next. The port is taken
// from below Linux's ephemeral range, so outgoing connections never hold it.
#pragma once

#include <string_view>

namespace corvena::host {

inline constexpr int kStablePortFirst = 20000;
inline constexpr int kStablePortCount = 12000;  // up to 31999

// The same folder text always gives the same port in [kStablePortFirst, +kStablePortCount).
int stablePort(std::string_view dataDir);

}  // namespace corvena::host
