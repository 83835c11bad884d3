/*
 * Drives the catalogue, asset type, ISIN and price search routes through the Local API, checking
 * the JSON answers and what ends up in the database. The fixture serves five gzipped rows from the
 * cloud fake, keeps the data folder temporary and resets the catalogue around each test, so that
 * no test sees rows loaded by another. Tests write through routes or db functions and read back
 * through userType and setting. The request counts of the fakes show when a service was asked and
 * when it was left alone.
 */
#include <gtest/gtest.h>

#include "core/market/catalog.h"
#include "tests/fakes/fake_brandfetch.h"
#include "tests/fakes/fake_instruments.h"
#include "tests/market/catalog_fixture.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

// The Local API over a small catalogue served by the cloud fake; the data folder is a temporary
// one so the catalogue cache never lands in the user's folder.
class CatalogRoutes : public PricesEnv {
 protected:
  // The reset comes last, once the data folder, the service address and the rows are in place, so
  // that the next load reads from them.
  void SetUp() override {
    PricesEnv::SetUp();
    setenv("CORVENA_DATA_DIR", folder.path.c_str(), 1);
    cloud.useInEnvironment();
    // A row may stop after the exchange, as SAN does; the sixth field is the logo domain, and
    // without it apply has no logo to save. The Amundi row has an empty exchange, which shortens
    // its detail text in the search test.
    cloud.setCatalog(
        gzipBytes(catalogText(Json::array({
            Json::array({"SAN.MC", "Banco Santander, S.A.", "E", "financial_services", "MCE", "santander.com"}),
            Json::array({"SAN", "Banco Santander ADR", "E", "financial_services", "NYQ"}),
            Json::array({"ITX.MC", "Industria de Diseño Textil", "E", "consumer_cyclical", "MCE", "inditex.com"}),
            Json::array({"LU1437015735.AS", "Amundi Index MSCI World", "M", "", ""}),
            Json::array({"0P0000V7DD.F", "Fondo Bolsa Europa", "M", "", "FRA"}),
        }))),
        "\"c1\"");
    resetCatalog();
  }
  // The catalogue is dropped while the folder still exists, since the fixture's members are
  // destroyed only after TearDown.
  void TearDown() override {
    resetCatalog();
    unsetenv("CORVENA_DATA_DIR");
    PricesEnv::TearDown();
  }
  // Reads the type set by the user, not the deduced one: nullopt both when the ticker has no entry
  // and when only a deduced type is stored.
  std::optional<std::string> userType(const std::string& ticker) {
    auto all = db::readTickerTypeDetail();
    auto it = all.find(ticker);
    return it == all.end() ? std::nullopt : it->second.type;
  }
  // Rereads the overrides from the database on each call and returns a pointer into the settings
  // member, so a pointer kept from one call dangles after the next. Gives nullptr when the wallet
  // has no row for that ticker, which is compared as stored, case included.
  const AssetSetting* setting(const std::string& walletId, const std::string& ticker) {
    settings = db::readOverrides();
    for (const auto& s : settings) {
      if (s.walletId == walletId && s.ticker == ticker) return &s;
    }
    return nullptr;
  }

  TempFolder folder;
  fakes::FakeInstruments cloud;
  std::vector<AssetSetting> settings;
};

TEST_F(CatalogRoutes, SearchAnswersRankedHitsAndLoadsOncePerRun) {
  auto r = call("GET", "/api/catalog/search?q=san&limit=2");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), 2u);
  // SAN comes first because its code equals the text; the code SAN.MC only starts with it.
  EXPECT_EQ(r.body[0]["symbol"], "SAN");
  EXPECT_EQ(r.body[1], (Json{{"symbol", "SAN.MC"},
                             {"name", "Banco Santander, S.A."},
                             {"letter", "E"},
                             {"label", "Acción"},
                             {"category", "financial_services"},
                             {"exchange", "MCE"},
                             {"code", "SAN.MC"},
                             {"detail", "SAN.MC · Acción · MCE"},
                             {"isin", nullptr},
                             {"logoDomain", "santander.com"}}));
  auto fund = call("GET", "/api/catalog/search?q=msci");
  ASSERT_EQ(fund.body.size(), 1u);
  // A symbol made of an ISIN and a listing suffix is shown without the suffix, so LU1437015735.AS
  // gives LU1437015735. With no exchange the detail has two parts instead of three.
  EXPECT_EQ(fund.body[0]["code"], "LU1437015735");
  EXPECT_EQ(fund.body[0]["detail"], "LU1437015735 · Fondo");
  EXPECT_EQ(call("GET", "/api/catalog/search?q= ").body, Json::array());
  // Three searches have been answered by now, yet the service was asked once: the loaded catalogue
  // is kept between requests.
  EXPECT_EQ(cloud.count("/instruments"), 1);
}

TEST_F(CatalogRoutes, ApplySetsTypeSectorAndLogoOnlyWhereNothingIsSet) {
  auto first = call("POST", "/api/catalog/apply", Json{{"walletId", "w1"}, {"ticker", "SAN.MC"}});
  ASSERT_EQ(first.status, 200) << first.body.dump();
  // The answer names what this call saved. The logo domain is stored, but logoDownloaded stays
  // false because this test stores no client id.
  EXPECT_EQ(
      first.body,
      (Json{
          {"type", "stock"}, {"sector", "financial_services"}, {"logo", "santander.com"}, {"logoDownloaded", false}}));
  EXPECT_EQ(userType("SAN.MC"), "stock");
  ASSERT_NE(setting("w1", "SAN.MC"), nullptr);
  EXPECT_EQ(setting("w1", "SAN.MC")->logo, "santander.com");

  // A deduced type, a hand-set sector and logo are left alone.
  db::setTickerTypeAuto("ITX.MC", "etf");
  call("POST", "/api/wallets/w2/overrides/ITX.MC", Json{{"sector", "energy"}, {"logo", "otra.com"}});
  auto second = call("POST", "/api/catalog/apply", Json{{"walletId", "w2"}, {"ticker", "ITX.MC"}});
  EXPECT_EQ(second.body, (Json{{"type", nullptr}, {"sector", nullptr}, {"logo", nullptr}, {"logoDownloaded", false}}));
  // The deduced etf is enough to keep the catalogue's stock out, and it does not turn into a user
  // type either.
  EXPECT_EQ(userType("ITX.MC"), std::nullopt);
  EXPECT_EQ(setting("w2", "ITX.MC")->sector, "energy");

  // The picked row stands for a ticker the catalogue does not hold; funds get no sector.
  auto picked = call("POST", "/api/catalog/apply",
                     Json{{"walletId", "w1"}, {"ticker", "0P0000YXJO.F"}, {"symbol", "LU1437015735.AS"}});
  // The type comes from the picked row's name, Amundi Index MSCI World. With neither sector nor
  // logo to save, no override row is created for the ticker.
  EXPECT_EQ(picked.body,
            (Json{{"type", "index_fund"}, {"sector", nullptr}, {"logo", nullptr}, {"logoDownloaded", false}}));
  EXPECT_EQ(setting("w1", "0P0000YXJO.F"), nullptr);

  // A ticker without a catalogue row and without a picked symbol is no error: the answer has the
  // same shape with nulls.
  EXPECT_EQ(call("POST", "/api/catalog/apply", Json{{"walletId", "w1"}, {"ticker", "NOPE"}}).body,
            (Json{{"type", nullptr}, {"sector", nullptr}, {"logo", nullptr}, {"logoDownloaded", false}}));
  // A missing wallet id is a bad request, while an id that matches no wallet is not found.
  EXPECT_EQ(call("POST", "/api/catalog/apply", Json{{"ticker", "SAN"}}).status, 400);
  EXPECT_EQ(call("POST", "/api/catalog/apply", Json{{"walletId", "ajena"}, {"ticker", "SAN"}}).status, 404);
}

TEST_F(CatalogRoutes, ASavedLogoDomainIsDownloadedWhenAClientIdIsConfigured) {
  fakes::FakeBrandfetch brandfetch;
  brandfetch.useInEnvironment();
  brandfetch.setImage("domain/santander.com", 900);
  // The stored client id is what turns the download on: the same apply call without it answers
  // logoDownloaded false.
  db::writeUserSetting(kUser, "brandfetch", R"({"clientId": "cliente"})");
  auto r = call("POST", "/api/catalog/apply", Json{{"walletId", "w1"}, {"ticker", "SAN.MC"}});
  EXPECT_EQ(r.body["logoDownloaded"], true);
  // The download result is kept by ticker, not by logo domain.
  EXPECT_TRUE(db::logoStatus().at("SAN.MC").ok);
  // Nothing new to save for the ticker: no download either.
  brandfetch.clearRequests();
  EXPECT_EQ(call("POST", "/api/catalog/apply", Json{{"walletId", "w1"}, {"ticker", "SAN.MC"}}).body["logoDownloaded"],
            false);
  EXPECT_EQ(brandfetch.count(), 0);
}

TEST_F(CatalogRoutes, CatalogueSectorsFillEveryWalletsMissingSectors) {
  // san.mc is held twice and in lower case, to check that a ticker is counted once and still finds
  // its upper-case catalogue row.
  db::writeTransactions({tx("w1", "2024-01-02", "san.mc"), tx("w1", "2024-01-03", "san.mc"),
                         tx("w2", "2024-01-02", "ITX.MC"), tx("w2", "2024-01-02", "0P0000V7DD.F"),
                         tx("w2", "2024-01-04", "SAN")});
  call("POST", "/api/wallets/w2/overrides/SAN", Json{{"sector", "technology"}});
  auto r = call("POST", "/api/catalog/sectors");
  // The two updates are san.mc in w1 and ITX.MC in w2. SAN already has a sector set by hand, and
  // the fund's row has none to give.
  EXPECT_EQ(r.body, (Json{{"updated", 2}}));
  // The sector is saved under the ticker as the transactions spell it, not as the catalogue does.
  EXPECT_EQ(setting("w1", "san.mc")->sector, "financial_services");
  EXPECT_EQ(setting("w2", "ITX.MC")->sector, "consumer_cyclical");
  EXPECT_EQ(setting("w2", "SAN")->sector, "technology");
  EXPECT_EQ(setting("w2", "0P0000V7DD.F"), nullptr);
  // A second run finds no sector left to fill, so repeating the call changes nothing.
  EXPECT_EQ(call("POST", "/api/catalog/sectors").body, (Json{{"updated", 0}}));
}

TEST_F(CatalogRoutes, AssetTypesAreSetClearedAndChecked) {
  db::setTickerTypeAuto("VWCE.DE", "etf");
  // The ticker in the path can be free text with a space, such as an asset that is not listed.
  EXPECT_EQ(call("POST", "/api/assets/Mi Piso/type", Json{{"type", "real_estate"}}).status, 204);
  EXPECT_EQ(call("POST", "/api/assets/VWCE.DE/type", Json{{"type", "index_fund"}}).status, 204);
  // The user's type and the deduced type are kept side by side, so setting index_fund does not
  // lose etf.
  EXPECT_EQ(call("GET", "/api/assets/types").body, (Json{{"Mi Piso", {{"type", "real_estate"}, {"typeAuto", nullptr}}},
                                                         {"VWCE.DE", {{"type", "index_fund"}, {"typeAuto", "etf"}}}}));
  EXPECT_EQ(call("POST", "/api/assets/VWCE.DE/type", Json{{"type", nullptr}}).status, 204);
  // A body without the type field clears it just as an explicit null does.
  EXPECT_EQ(call("POST", "/api/assets/Mi Piso/type", Json::object()).status, 204);
  // Mi Piso had no deduced type, so clearing the user's type removes it from the list. VWCE.DE
  // stays because etf is still known.
  EXPECT_EQ(call("GET", "/api/assets/types").body, (Json{{"VWCE.DE", {{"type", nullptr}, {"typeAuto", "etf"}}}}));

  auto bad = call("POST", "/api/assets/X/type", Json{{"type", "acciones"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, (Json{{"error", "Tipo de activo desconocido: acciones"}, {"code", "asset-type-unknown"}}));
  // A value that is not text is refused with the same status as an unknown id.
  EXPECT_EQ(call("POST", "/api/assets/X/type", Json{{"type", 3}}).status, 400);

  auto labels = call("GET", "/api/assets/type-labels").body;
  // Both the number of types and their order are fixed here, so adding or moving a type means
  // updating this test.
  ASSERT_EQ(labels["types"].size(), 11u);
  EXPECT_EQ(
      labels["types"][3],
      (Json{{"id", "active_fund"}, {"label", "Fondo de gestión activa"}, {"icon", "shield"}, {"color", "#8764B8"}}));
  EXPECT_EQ(labels["classLabels"]["INDEX"], "Índice");
}

TEST_F(CatalogRoutes, ResolveUpperCasesAndChecksTheIsin) {
  yahoo->setSearch("IE00B03HCZ61", Json::array({{{"symbol", "0P0000YXJO.F"}, {"quoteType", "MUTUALFUND"}}}));
  // The fake's answer is stored under the upper-case ISIN while the path is in lower case, and the
  // reply carries the upper-case form.
  EXPECT_EQ(call("GET", "/api/prices/resolve/ie00b03hcz61").body,
            (Json{{"isin", "IE00B03HCZ61"}, {"ticker", "0P0000YXJO.F"}}));
  // Eleven characters are not an ISIN and give 400, whereas a well-formed ISIN that the source
  // cannot find gives 404 below.
  auto shortIsin = call("GET", "/api/prices/resolve/IE00B03HCZ6");
  EXPECT_EQ(shortIsin.status, 400);
  EXPECT_EQ(shortIsin.body, (Json{{"error", "ISIN no válido"}, {"code", "isin-invalid"}}));
  auto none = call("GET", "/api/prices/resolve/US0378331005");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body["code"], "isin-unresolved");

  setFeedConfig(Json{{"source", "eodhd"}, {"apiKey", eodhd->key()}});
  // Clears the requests made by the resolves above, so the zero count below speaks for the eodhd
  // case alone. That case gives 404 for an ISIN Yahoo could resolve: there is no falling back to
  // another source.
  yahoo->clearRequests();
  EXPECT_EQ(call("GET", "/api/prices/resolve/IE00B03HCZ61").status, 404);
  EXPECT_EQ(yahoo->count(), 0);
}

TEST_F(CatalogRoutes, OnlineSearchNeedsTwoCharactersAndASourceThatSearches) {
  yahoo->setSearch(
      "apple",
      Json::array({{{"symbol", "AAPL"}, {"longname", "Apple Inc."}, {"exchDisp", "NASDAQ"}, {"quoteType", "EQUITY"}}}));
  // The spaces around the text are trimmed before asking, since the fake's answer is stored under
  // plain apple.
  EXPECT_EQ(call("GET", "/api/prices/search?q= apple ").body,
            (Json::array({{{"symbol", "AAPL"}, {"name", "Apple Inc."}, {"exchange", "NASDAQ"}, {"type", "EQUITY"}}})));
  EXPECT_EQ(call("GET", "/api/prices/search?q=a").body, Json::array());
  yahoo->setSearchStatus(503);
  auto failed = call("GET", "/api/prices/search?q=apple");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["code"], "source-error");
  setFeedConfig(Json{{"source", "eodhd"}, {"apiKey", eodhd->key()}});
  // Yahoo is still set to fail with 503, so an empty list instead of an error also shows that it
  // is no longer asked.
  EXPECT_EQ(call("GET", "/api/prices/search?q=apple").body, Json::array());
}

TEST_F(CatalogRoutes, PickerAnswersLocalMatchesCatalogueHitsAndTheSourcesNewHits) {
  // SAN.MC is also a catalogue row and BSBR is not, which is the difference the online step
  // filters on.
  yahoo->setSearch(
      "santander",
      Json::array({
          {{"symbol", "SAN.MC"}, {"longname", "Banco Santander"}, {"quoteType", "EQUITY"}},
          {{"symbol", "BSBR"}, {"shortname", "Banco Santander Brasil"}, {"exchDisp", "NYSE"}, {"quoteType", "EQUITY"}},
      }));
  setenv("CORVENA_URL_YAHOO_WEB", "https://finance.example", 1);
  // The 7 is not an entry object. It must be passed over without failing the request or shifting
  // the position of the first entry.
  Json entries = Json::array({{{"code", "ITX.MC"}, {"label", "Inditex · ITX.MC"}, {"sub", "Acción"}}, 7});
  auto typed = call("POST", "/api/catalog/picker", Json{{"text", " santander "}, {"entries", entries}});
  ASSERT_EQ(typed.status, 200) << typed.body.dump();
  EXPECT_EQ(typed.body["text"], "santander");
  EXPECT_EQ(typed.body["kind"], "name");
  EXPECT_EQ(typed.body["matches"], Json::array());
  // SAN.MC and SAN both have Santander as a word inside the name, so they tie and keep catalogue
  // order.
  ASSERT_EQ(typed.body["catalog"].size(), 2u);
  EXPECT_EQ(typed.body["catalog"][0]["symbol"], "SAN.MC");
  // Catalogue hits are local matches: the source is not asked on its own.
  EXPECT_EQ(typed.body["online"], false);
  EXPECT_EQ(typed.body["searchable"], true);
  EXPECT_EQ(typed.body["onlineHits"], Json(nullptr));
  EXPECT_EQ(
      typed.body["source"],
      (Json{{"id", "yahoo"}, {"label", "Yahoo Finance"}, {"lookupUrl", "https://finance.example/lookup?s=santander"}}));
  // Removed before the later lookup check, which expects the default Yahoo address.
  unsetenv("CORVENA_URL_YAHOO_WEB");
  // Backs up the online flag: the search endpoint was not reached.
  EXPECT_EQ(yahoo->count("/v1/finance/search"), 0);

  // Asked for, the online search answers only what the lists do not hold yet.
  auto searched =
      call("POST", "/api/catalog/picker", Json{{"text", "santander"}, {"entries", entries}, {"online", true}});
  ASSERT_EQ(searched.status, 200) << searched.body.dump();
  // The source also returns SAN.MC, but the catalogue list already holds it, so BSBR alone is
  // left. Its name comes from shortname because it has no longname.
  EXPECT_EQ(searched.body["onlineHits"], (Json::array({{{"symbol", "BSBR"},
                                                        {"name", "Banco Santander Brasil"},
                                                        {"exchange", "NYSE"},
                                                        {"type", "EQUITY"},
                                                        {"label", "Acción"},
                                                        {"detail", "BSBR · NYSE · Acción"}}})));

  // A raw ampersand would end the query value, so it is sent as %26 and the space as %20. The
  // request also shows that entries may be left out.
  EXPECT_EQ(call("POST", "/api/catalog/picker", Json{{"text", "a&b c"}}).body["source"]["lookupUrl"],
            "https://finance.yahoo.com/lookup?s=a%26b%20c");

  auto held = call("POST", "/api/catalog/picker", Json{{"text", "itx"}, {"entries", entries}});
  // Matches are positions in the entries that were sent, not codes, and typeLabels runs parallel
  // to them. Its null means no type is stored for ITX.MC yet.
  EXPECT_EQ(held.body["matches"], Json::array({0}));
  // The catalogue has its own ITX.MC row, but the picker does not list it a second time beside the
  // matching entry.
  EXPECT_EQ(held.body["catalog"], Json::array());
  EXPECT_EQ(held.body["typeLabels"], Json::array({nullptr}));

  // An entry carries its ticker's type (the user's before the deduced one) and matches on it.
  db::setTickerTypeAuto("ITX.MC", "stock");
  EXPECT_EQ(call("POST", "/api/catalog/picker", Json{{"text", "accion"}, {"entries", entries}}).body["matches"],
            Json::array({0}));
  db::setTickerType("ITX.MC", "etf");
  EXPECT_EQ(call("POST", "/api/catalog/picker", Json{{"text", "itx"}, {"entries", entries}}).body["typeLabels"],
            Json::array({"ETF"}));

  yahoo->setSearchStatus(503);
  // A failing source fails the whole request, even though the catalogue alone has hits for this
  // text.
  auto failed = call("POST", "/api/catalog/picker", Json{{"text", "santander"}, {"online", true}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["code"], "source-error");

  auto bad = call("POST", "/api/catalog/picker", Json{{"entries", entries}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["code"], "field-required");
}

TEST_F(CatalogRoutes, PickerNeverSearchesOnlineWhileTheSourceIsEodhd) {
  setFeedConfig(Json{{"source", "eodhd"}, {"apiKey", eodhd->key()}});
  yahoo->clearRequests();
  // This text matches no catalogue row and online is asked for outright, so only the choice of
  // source can hold the search back.
  auto r = call("POST", "/api/catalog/picker", Json{{"text", "vanguard global"}, {"online", true}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["searchable"], false);
  EXPECT_EQ(r.body["online"], false);
  // Null rather than an empty list, the same as when no online search was asked for.
  EXPECT_EQ(r.body["onlineHits"], Json(nullptr));
  EXPECT_EQ(r.body["source"]["label"], "EODHD");
  EXPECT_EQ(r.body["source"]["lookupUrl"], Json(nullptr));
  EXPECT_EQ(yahoo->count(), 0);
}

}  // namespace
}  // namespace corvena::market
