// What the read routes of wallets and returns share: the requesting user's records, the spot
// rates of the request, the colour order and a price book over the engine's price source (so
// the request's what-if transformer, if any, is seen by every figure of the request).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/router.h"
#include "core/db/db.h"
#include "core/engine/portfolio_figures.h"

namespace corvena::api {

struct PortfolioScope {
  SpotRates rates;                              // first: taken before the records are read
  std::shared_ptr<const db::UserScope> shared;  // the memo's, shared with other requests
  const db::UserScope& user;                    // *shared
  engine::TickerOrder order;                    // over every transaction of the user
  engine::PriceBook prices;

  // Waits for the request's spot rates (core lock released) unless `withRates` is false, then
  // reads the user's records: what it holds is read after the wait.
  PortfolioScope(Request& request, bool withRates);
  // The user's records without rates (no wait).
  explicit PortfolioScope(const std::string& userId);
  // The engine's inputs over a view of the user's transactions (or a filtered set of them).
  engine::PortfolioInput input(engine::PortfolioView& view, bool withRates) const;
};

}  // namespace corvena::api
