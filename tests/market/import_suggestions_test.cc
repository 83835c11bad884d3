// Code suggestions for the ISINs of an imported file, from the active price source (the fake
// Yahoo): the fund lookup first, then the first search hit; nothing found leaves the ISIN out.
#include <gtest/gtest.h>

#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

class ImportSuggestions : public PricesEnv {};

TEST_F(ImportSuggestions, FundLookupThenSearch) {
  yahoo->setSearch("IE00B03HCZ61", Json::array({{{"symbol", "VGWL.DE"}, {"quoteType", "ETF"}},
                                                {{"symbol", "0P0000YXJO.F"}, {"quoteType", "MUTUALFUND"}}}));
  yahoo->setSearch("US0378331005", Json::array({{{"symbol", "AAPL"}, {"quoteType", "EQUITY"}}}));
  Answered r = call("POST", "/api/import/suggestions",
                    Json{{"isins", {"ie00b03hcz61", "US0378331005", "XS0000000000", "US0378331005"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, Json({{"suggestions", {{"IE00B03HCZ61", "0P0000YXJO.F"}, {"US0378331005", "AAPL"}}}}));
  EXPECT_EQ(call("POST", "/api/import/suggestions", Json{{"isins", "US0378331005"}}).status, 400);
}

TEST_F(ImportSuggestions, AFailingSourceSuggestsNothing) {
  yahoo->setSearchStatus(503);
  Answered r = call("POST", "/api/import/suggestions", Json{{"isins", {"US0378331005"}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"suggestions", Json::object()}}));
}

}  // namespace
}  // namespace corvena::market
