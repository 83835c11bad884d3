// The host's long waits on the user (the browser sign-in, the owner check) and their ending when
// the host stops: a wait holds a HostWait while it runs, and cancelHostWaits() ends every wait
// under way at that moment, so closing the window never leaves the process waiting on a browser
// tab or a password prompt. Waits begun afterwards are not affected.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <functional>

namespace corvena::host {

// The text a cancelled wait fails with (the interface treats a text containing "cancel" as a
// silent cancel).
inline constexpr const char* kWaitCancelled = "cancel";

class HostWait {
 public:
  // `onCancel` runs once, on the cancelling thread, if the wait is cancelled while registered.
  explicit HostWait(std::function<void()> onCancel = {});
  ~HostWait();
  HostWait(const HostWait&) = delete;
  HostWait& operator=(const HostWait&) = delete;

  bool cancelled() const { return cancelled_.load(); }

 private:
  friend void cancelHostWaits();
  std::atomic<bool> cancelled_{false};
  std::function<void()> on_cancel_;
};

// Cancels every HostWait alive now.
void cancelHostWaits();

}  // namespace corvena::host
