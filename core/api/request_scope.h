// What belongs to one Local API request and to nothing else: its view of the price history
// (a what-if transformer and the rows made by it) and its snapshot of the spot rates. atenderLocal
// creates one per request, on the thread that runs the request, and hands it to the handler in
// Request::scope; it ends with the request. Nothing a request puts here is seen by another one.
// Write batches are scoped to one block of writes (db::batchWrites) and never span a wait.
#pragma once

#include <optional>

#include "core/api/router.h"
#include "core/common/records.h"
#include "core/engine/price_source.h"

namespace corvena::api {

class RequestScope {
 public:
  RequestScope() = default;
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // The request's price view: engine reads made for this request see its transformer.
  engine::RequestPrices& prices() { return prices_; }

  // The spot rates of this request. The first call waits for them with the core lock released
  // (other requests may run meanwhile: read the records after it); later calls answer the same
  // snapshot without waiting.
  const SpotRates& waitSpotRates();

 private:
  engine::RequestPrices prices_;
  std::optional<SpotRates> spot_;
};

// The scope atenderLocal gave the request. Throws std::logic_error for a request made without one.
RequestScope& scopeOf(const Request& request);

}  // namespace corvena::api
