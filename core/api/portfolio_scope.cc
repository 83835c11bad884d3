/*
 * Gathers what portfolio figures are computed from: spot rates, the user's records, the ticker
 * order and a price book over the engine's price source. Members are initialised in the order the
 * struct declares them and later ones read earlier ones, so that order must be kept.
 */
#include "core/api/portfolio_scope.h"

#include "core/api/request_scope.h"
#include "core/engine/price_source.h"

namespace corvena::api {
namespace {
engine::PriceBook engineBook() {
  return engine::PriceBook(
      [](const std::string& ticker) { return engine::priceRows(ticker); },
      [](const std::string& ticker, const engine::PriceBook::Rows& rows) { return engine::priceTables(ticker, rows); });
}
}  // namespace

// The wait comes first (rates), the reads after it (user, order).
PortfolioScope::PortfolioScope(Request& request, bool withRates)
    : rates(withRates ? scopeOf(request).waitSpotRates() : SpotRates{}),
      shared(db::sharedUserScope(request.userId)),
      user(*shared),
      order(engine::tickerOrder(user.txs)),
      prices(engineBook()) {}

PortfolioScope::PortfolioScope(const std::string& userId)
    : shared(db::sharedUserScope(userId)), user(*shared), order(engine::tickerOrder(user.txs)), prices(engineBook()) {}

engine::PortfolioInput PortfolioScope::input(engine::PortfolioView& view, bool withRates) const {
  engine::PortfolioInput in;
  // The input only points at the view and at this scope, so both must outlive it.
  in.view = &view;
  in.settings = &user.overrides;
  in.rates = withRates ? &rates : nullptr;
  return in;
}

}  // namespace corvena::api
