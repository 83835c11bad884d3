#include "core/api/portfolio_scope.h"

#include "core/engine/price_source.h"
#include "core/market/fx.h"

namespace corvena::api {

PortfolioScope::PortfolioScope(const std::string& userId, bool withRates)
    : user(db::userScope(userId)),
      rates(withRates ? market::spotRates() : SpotRates{}),
      order(engine::tickerOrder(user.txs)),
      prices([](const std::string& ticker) { return engine::priceRows(ticker); },
             [](const std::string& ticker, const engine::PriceBook::Rows& rows) {
               return engine::priceTables(ticker, rows);
             }) {}

engine::PortfolioInput PortfolioScope::input(engine::PortfolioView& view, bool withRates) const {
  engine::PortfolioInput in;
  in.view = &view;
  in.settings = &user.overrides;
  in.rates = withRates ? &rates : nullptr;
  return in;
}

}  // namespace corvena::api
