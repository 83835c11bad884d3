#include "host/events.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvena::host {
namespace {

struct Hub {
  std::mutex mu;
  int64_t next = 1;
  std::map<int64_t, std::shared_ptr<std::function<void(const HostEvent&)>>> subscribers;
};

Hub& hub() {
  static Hub* h = new Hub();  // outlives every thread that may still publish at exit
  return *h;
}

}  // namespace

void publishEvent(const std::string& name, Json payload) {
  const HostEvent event{name, std::move(payload)};
  std::vector<std::shared_ptr<std::function<void(const HostEvent&)>>> targets;
  {
    std::lock_guard l(hub().mu);
    for (const auto& [id, fn] : hub().subscribers) targets.push_back(fn);
  }
  // Called outside the hub's lock so a subscriber may subscribe or unsubscribe from inside.
  for (const auto& fn : targets) (*fn)(event);
}

int64_t subscribeEvents(std::function<void(const HostEvent&)> subscriber) {
  std::lock_guard l(hub().mu);
  const int64_t id = hub().next++;
  hub().subscribers[id] = std::make_shared<std::function<void(const HostEvent&)>>(std::move(subscriber));
  return id;
}

void unsubscribeEvents(int64_t id) {
  std::lock_guard l(hub().mu);
  hub().subscribers.erase(id);
}

}  // namespace corvena::host
