// Host events for the interface: "check-update", "lock-app" and the core's notices ("data-changed",
// "corvena:save-error", sync status). Published from any thread; GET /host/events streams them as
// server-sent events to every subscriber.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/json.h"

namespace corvena::host {

struct HostEvent {
  std::string name;
  Json payload;  // null when there is none
};

void publishEvent(const std::string& name, Json payload = nullptr);
// Registers a subscriber; the returned id unsubscribes it. Subscribers are called on the
// publishing thread; a publish already under way may still reach a subscriber just removed.
int64_t subscribeEvents(std::function<void(const HostEvent&)> subscriber);
void unsubscribeEvents(int64_t id);

}  // namespace corvena::host
