// What the read routes of wallets and returns share: the requesting user's records, the spot
// rates fetched once per request, the colour order and a price book over the engine's price
// source (so an active what-if transformer is seen by every figure of the request).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/engine/portfolio_figures.h"

namespace corvena::api {

struct PortfolioScope {
  db::UserScope user;
  SpotRates rates;
  engine::TickerOrder order;  // over every transaction of the user
  engine::PriceBook prices;

  // Reads the user's records; fetches the spot rates unless `withRates` is false.
  PortfolioScope(const std::string& userId, bool withRates);
  // The engine's inputs over a view of the user's transactions (or a filtered set of them).
  engine::PortfolioInput input(engine::PortfolioView& view, bool withRates) const;
};

}  // namespace corvena::api
