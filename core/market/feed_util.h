// Small helpers shared by the feed adapters and the exchange-rate download (not a public module).
#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/common/core_lock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/market/feed.h"
#include "core/net/http.h"

namespace corvena::market::detail {

struct CrumbCache {
  std::string cookie;
  std::string crumb;
  int64_t ts = 0;
};

// The feed module's part of the core context: the chosen source and key, and the Yahoo cookie
// and crumb. Guarded by its own mutex (the spot download reads it off the core lock).
struct FeedState {
  std::mutex mutex;
  FeedConfig config;
  std::optional<CrumbCache> crumb;
};
FeedState& feedState();

// The body of a 2xx answer as JSON; a body that is not JSON fails with "Respuesta no válida".
Result<Json> jsonBody(const net::HttpResponse& response);

// Trims ASCII white space at both ends.
std::string trim(const std::string& text);
std::string upper(std::string text);

// The UTC calendar date of a time in seconds since the epoch.
std::string utcDate(int64_t seconds);

// Runs both calls at once (the second on its own thread) and answers both results.
// REQUIRES: the core lock is not held (the calls wait on the network).
template <class A, class B>
auto both(A&& a, B&& b) {
  requireCoreUnlocked("detail::both");
  auto second = std::async(std::launch::async, std::forward<B>(b));
  auto first = a();
  return std::make_pair(std::move(first), second.get());
}

}  // namespace corvena::market::detail
