// Small helpers shared by the feed adapters and the exchange-rate download (not a public module).
#pragma once

#include <future>
#include <string>
#include <utility>

#include "core/common/core_lock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/net/http.h"

namespace corvena::market::detail {

// The body of a 2xx answer as JSON; a body that is not JSON fails with "Respuesta no válida".
Result<Json> jsonBody(const net::HttpResponse& response);

// Trims ASCII white space at both ends.
std::string trim(const std::string& text);
std::string upper(std::string text);

// The UTC calendar date of a time in seconds since the epoch.
std::string utcDate(int64_t seconds);

// Runs both calls at once (the second on its own thread) with the core lock released, and
// answers both results.
template <class A, class B>
auto both(A&& a, B&& b) {
  CoreUnlock unlock;
  auto second = std::async(std::launch::async, std::forward<B>(b));
  auto first = a();
  return std::make_pair(std::move(first), second.get());
}

}  // namespace corvena::market::detail
