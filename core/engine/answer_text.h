// Text forms of the engine's large answer records, written with JsonWriter: each gives the bytes
// of dumpAnswer of its record's Json form (the toJson of its own module), without building the
// value tree. The wallet detail record has only this form.
#pragma once

#include <vector>

#include "core/common/json.h"
#include "core/engine/portfolio_figures.h"
#include "core/engine/positions.h"
#include "core/engine/price_grid.h"
#include "core/engine/recent_returns.h"
#include "core/engine/series.h"

namespace corvena::engine {

void writeJson(JsonWriter& out, const RecentReturns& r);
// A position's record followed by its "recent" member.
void writeJson(JsonWriter& out, const PositionRecord& p, const RecentReturns& recent);
void writeJson(JsonWriter& out, const ClosedSale& s);
void writeJson(JsonWriter& out, const AggregatePosition& p);
// As monthPointsJson.
void writeMonthPoints(JsonWriter& out, const std::vector<MonthPoint>& points, bool withCost = false);
// The "priceMonths" and "prices" members of an object, as addPriceGrid adds them.
void writePriceGridMembers(JsonWriter& out, const PriceGrid& grid);

// The detail record (the wallet screen): positions with their recent returns, closed
// positions, transactions newest first at the factor, value and contribution evolution, the
// holders and owner key as in the summary, the price grid and the key figures.
void writeWalletDetail(JsonWriter& out, const WalletFigures& w, const PortfolioInput& in, PriceBook& prices);

}  // namespace corvena::engine
