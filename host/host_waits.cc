#include "host/host_waits.h"

#include <mutex>
#include <set>

namespace corvena::host {
namespace {

std::mutex& registryMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::set<HostWait*>& registry() {
  static auto* r = new std::set<HostWait*>();
  return *r;
}

}  // namespace

HostWait::HostWait(std::function<void()> onCancel) : on_cancel_(std::move(onCancel)) {
  std::lock_guard lock(registryMutex());
  registry().insert(this);
}

HostWait::~HostWait() {
  std::lock_guard lock(registryMutex());
  registry().erase(this);
}

void cancelHostWaits() {
  // Held throughout, so no wait ends (and is destroyed) while its cancel callback runs.
  std::lock_guard lock(registryMutex());
  for (HostWait* wait : registry()) {
    if (wait->cancelled_.exchange(true)) continue;
    if (wait->on_cancel_) wait->on_cancel_();
  }
}

}  // namespace corvena::host
