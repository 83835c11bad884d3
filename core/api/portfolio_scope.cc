#include "core/api/portfolio_scope.h"

#include "core/engine/price_source.h"
#include "core/market/fx.h"

namespace corvena::api {

PortfolioScope::PortfolioScope(const std::string& userId, bool withRates)
    : user(db::userScope(userId)),
      rates(withRates ? market::spotRates() : SpotRates{}),
      order(engine::tickerOrder(user.txs)),
      prices([](const std::string& ticker) { return engine::priceRows(ticker); }) {}

engine::PortfolioInput PortfolioScope::input(const std::optional<std::string>& asOf, bool withRates,
                                             const std::vector<Transaction>* txs) const {
  engine::PortfolioInput in;
  in.txs = txs ? txs : &user.txs;
  in.settings = &user.overrides;
  in.asOf = asOf;
  in.rates = withRates ? &rates : nullptr;
  in.order = &order;
  return in;
}

}  // namespace corvena::api
