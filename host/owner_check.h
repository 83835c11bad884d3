// The device-owner check behind the app lock. Here it is an interactive polkit authentication
// of the user (action "com.tesselwork.corvena.unlock", which asks for the user's own password);
// where polkit does not answer or the action is not installed the check is unavailable and the
// interface does not offer the lock. An interface of our own so tests and other platforms can
// bring theirs.
#pragma once

#include <memory>
#include <string>

#include "core/common/result.h"

namespace corvena::host {

inline constexpr const char* kUnlockAction = "com.tesselwork.corvena.unlock";

struct OwnerCheckAvailability {
  bool available = false;
  std::string reason;  // why not, when unavailable
};

class OwnerCheck {
 public:
  virtual ~OwnerCheck() = default;
  virtual OwnerCheckAvailability availability() = 0;
  // Blocks until the user answered. Ok once verified; "cancel" when the user dismissed the
  // prompt; otherwise a text saying why the check failed. `reason` is the prompt text where the
  // platform lets the caller choose it.
  virtual Status authenticate(const std::string& reason) = 0;
};

std::shared_ptr<OwnerCheck> polkitOwnerCheck();
// The check used by the host commands: the core context's (CoreOptions::ownerCheck), else polkit's.
std::shared_ptr<OwnerCheck> ownerCheck();

}  // namespace corvena::host
