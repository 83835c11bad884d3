// The desktop window: a GTK 3 + WebKitGTK window showing the interface served at `url`.
// Built only with CORVENA_DESKTOP (CORVENA_HAVE_DESKTOP is then defined).
#pragma once

#include <string>

namespace corvena::desktop {

// Runs the window's event loop on the calling (main) thread until the window closes; returns
// the process exit status.
int runWindow(const std::string& url);

}  // namespace corvena::desktop
