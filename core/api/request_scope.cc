/*
 * Gives handlers their request's scope, which fetches the spot rates at most once.
 */
#include "core/api/request_scope.h"

#include <stdexcept>

#include "core/common/core_lock.h"
#include "core/market/fx.h"

namespace corvena::api {

const SpotRates& RequestScope::waitSpotRates() {
  // The core lock is released during this wait, so data read before it may have changed; later
  // calls return the stored rates without waiting.
  if (!spot_) spot_ = waitUnlocked([] { return market::spotRates(); });
  return *spot_;
}

RequestScope& scopeOf(const Request& request) {
  if (!request.scope) throw std::logic_error("[local] petición sin ámbito de petición");
  return *request.scope;
}

}  // namespace corvena::api
