// The analytics answer of the analysis screen's scope (the wallet and ticker filters, `asOf` and
// the what-if `sim` of the request) with the engine figures that the analysis, benchmark and
// simulator routes build on, so that each of them computes the analytics once.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/api/portfolio_scope.h"
#include "core/api/router.h"
#include "core/engine/analysis_figures.h"
#include "core/engine/period_bases.h"

namespace corvena::api {

struct AnalyticsAnswer {
  // The GET /api/analytics answer as text, its object left open: a route may add members before
  // it closes the object and answers the text.
  JsonWriter json;
  std::string refDate;
  engine::Totals totals;
  std::vector<engine::ClosedSale> sales;
  std::vector<engine::AggregatePosition> positions;
  std::vector<engine::MonthPoint> patrimony, costs;
  std::vector<engine::WalletWindowInput> wallets;
  std::vector<engine::FactoredTx> txs;
  std::vector<Transaction> scopeTxs;  // what `txs` points into
};

// A comma-separated query list without blanks; none when nothing is left.
std::optional<std::set<std::string>> listParam(const Request& req, const std::string& key);

// The answer for the request's scope, under its what-if prices when it asks for them; `then`
// runs on it while the scope (and the prices it reads) still stands.
using AnalyticsThen = std::function<void(PortfolioScope&, AnalyticsAnswer&)>;
void analyticsFor(Request& req, AnalyticsAnswer& out, const AnalyticsThen& then = {});

// A user setting holding a JSON list (saved scenarios, explorer views); empty when missing or
// unreadable.
Json storedList(const std::string& userId, const std::string& key);

// The user's followed assets at the reference date, with their year-back price walks.
std::vector<engine::FollowedAsset> followedOf(PortfolioScope& scope, const std::string& refDate);

}  // namespace corvena::api
