/*
 * Follows capital gains tax from the band arithmetic up to the finished page. A regime's defaults
 * become a TaxSetup, which marginalTax uses to price extra gains on top of those already made. For
 * the page, lot positions and wallets go into taxView, which picks one holder's share, the scope
 * after exclusions and the year's base. A PageInput then joins that view with a regime, a setup
 * and a date, and capitalGainsPage turns it into JSON. The input holds pointers, so the view must
 * outlive the call.
 */
#include "core/engine/tax.h"

#include <gtest/gtest.h>

#include "tests/engine/lot_fixture.h"

namespace corvena::engine {
namespace {

using testing_lots::lot;

// Uses the regime's untouched defaults. A mistyped id would not fail here: regimeById falls back
// to ES, and the case would be worked out under those rules.
TaxSetup setupOf(const char* regime) {
  const TaxRegime& r = regimeById(regime);
  return taxSetup(defaultTaxConfig(r), r);
}

// Both gains list the short-term amount first and the long-term one second. The marginal figure is
// the tax on base and extra together less the tax on base alone, so it can be negative.
struct TaxCase {
  const char* name;
  const char* regime;
  Gains base;
  Gains extra;
  double marginal;
};

class MarginalTaxTest : public testing::TestWithParam<TaxCase> {};

TEST_P(MarginalTaxTest, WorkedExamples) {
  const TaxCase& c = GetParam();
  EXPECT_NEAR(marginalTax(c.base, c.extra, setupOf(c.regime)), c.marginal, 1e-9);
}

// For the loss on a positive base, tax on 2,000 is 380 and on 3,000 it is 570, which gives -190.
// With losses on both sides each tax is zero, so there is nothing to give back.
INSTANTIATE_TEST_SUITE_P(Cases, MarginalTaxTest,
                         testing::Values(
                             // 6,000 × 19 % + 4,000 × 21 % = 1,140 + 840.
                             TaxCase{"es_10000_on_nothing", "ES", {}, {0, 10000}, 1980},
                             // tax(7,000) − tax(5,000) = (1,140 + 210) − 950.
                             TaxCase{"es_2000_on_5000", "ES", {0, 5000}, {0, 2000}, 400},
                             // Top band: 300,000 gives 1,140 + 9,240 + 34,500 + 27,000 = 71,880; 10,000 more at 30 %.
                             TaxCase{"es_top_band", "ES", {0, 300000}, {0, 10000}, 3000},
                             // Short −2,000 absorbs 2,000 of long 5,000; long 3,000 falls in the 0 % band.
                             TaxCase{"us_netting", "US", {}, {-2000, 5000}, 0},
                             // Short 20,000: 11,925 × 10 % + 8,075 × 12 % = 1,192.5 + 969.
                             TaxCase{"us_short_brackets", "US", {}, {20000, 0}, 2161.5},
                             // Long 50,000: 1,650 above 48,350 at 15 %.
                             TaxCase{"us_long_brackets", "US", {}, {0, 50000}, 247.5},
                             // 4,000 − 3,000 allowance = 1,000 at 18 %.
                             TaxCase{"uk_allowance", "UK", {}, {0, 4000}, 180},
                             TaxCase{"de_allowance_covers", "DE", {}, {0, 900}, 0},
                             // A loss on top of a positive base lowers the tax: 19 % of 1,000.
                             TaxCase{"loss_on_base_is_negative", "ES", {0, 3000}, {0, -1000}, -190},
                             TaxCase{"loss_only_year_no_tax", "ES", {0, -500}, {0, -1000}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaxRegimes, TableAndCalendar) {
  ASSERT_EQ(taxRegimes().size(), 7u);
  std::vector<std::string> ids;
  for (const auto& r : taxRegimes()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ES", "US", "UK", "FR", "IT", "PT", "DE"}));
  // An unknown id gives ES rather than an error.
  EXPECT_EQ(regimeById("XX").id, "ES");
  EXPECT_EQ(toJson(regimeById("US"))["bracketsShort"].size(), 7u);
  // A regime without separate short-term bands leaves the key out altogether, whereas an unbounded
  // top band keeps its upTo key with a null.
  EXPECT_FALSE(toJson(regimeById("ES")).contains("bracketsShort"));
  EXPECT_TRUE(toJson(regimeById("ES"))["brackets"].back()["upTo"].is_null());

  const TaxRegime& uk = regimeById("UK");
  // The UK year turns on 6 April and is named after the calendar year it starts in. Its label adds
  // the last two digits of the next year, so 2099 ends in 00.
  EXPECT_EQ(fiscalYear("2025-04-05", uk), "2024");
  EXPECT_EQ(fiscalYear("2025-04-06", uk), "2025");
  EXPECT_EQ(fiscalYearLabel("2024", uk), "2024/25");
  EXPECT_EQ(fiscalYearLabel("2099", uk), "2099/00");
  EXPECT_EQ(fiscalYear("2025-01-01", regimeById("ES")), "2025");
  EXPECT_EQ(fiscalYearLabel("2025", regimeById("ES")), "2025");

  // Long term means more than a year: the same day one year on is still short, and the next day is
  // long. A purchase on 29 February turns long on 1 March of the following year.
  EXPECT_FALSE(isLongTerm("2023-03-10", "2024-03-10"));
  EXPECT_TRUE(isLongTerm("2023-03-10", "2024-03-11"));
  EXPECT_FALSE(isLongTerm("2024-02-29", "2025-02-28"));
  EXPECT_TRUE(isLongTerm("2024-02-29", "2025-03-01"));
  EXPECT_EQ(daysBetween("2024-07-01", "2024-07-31"), 30);
}

TEST(TaxConfig, LoadMergeAndKeys) {
  TaxConfig es = loadTaxConfig(std::nullopt);
  EXPECT_EQ(es.regime, "ES");
  EXPECT_EQ(es.brackets.size(), 5u);
  EXPECT_TRUE(es.preferTransfers);

  // A stored PT value keeps its own brackets and takes the rest from PT's defaults.
  TaxConfig pt =
      loadTaxConfig(Json::parse(R"({"regime":"PT","brackets":[{"upTo":null,"rate":0.3}],"preferTransfers":false})"));
  EXPECT_EQ(pt.regime, "PT");
  ASSERT_EQ(pt.brackets.size(), 1u);
  EXPECT_DOUBLE_EQ(pt.brackets[0].rate, 0.3);
  EXPECT_FALSE(pt.preferTransfers);
  // A band without upTo is accepted as the unbounded one, and the allowance left out of the stored
  // value comes from the UK defaults.
  EXPECT_DOUBLE_EQ(loadTaxConfig(Json::parse(R"({"regime":"UK","brackets":[{"rate":0.2}]})")).allowance, 3000);

  // Unusable bands discard the stored value as a whole, its regime included: these PT values come
  // back as ES, not as PT with default bands.
  for (const char* bad : {R"({"regime":"PT","brackets":[]})", R"({"regime":"PT"})", R"("x")",
                          R"({"regime":"PT","brackets":[{"upTo":"a","rate":0.2}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(loadTaxConfig(Json::parse(bad)).regime, "ES");
  }
  EXPECT_EQ(toJson(pt)["brackets"][0]["upTo"], nullptr);
  EXPECT_EQ(taxConfigKey(""), "taxConfig");
  // The holder's name is lowercased for the key, accented letters included, so different capitals
  // reach the same setting.
  EXPECT_EQ(taxConfigKey("Ána"), "taxConfig:ána");
}

TEST(TaxConfig, AddAndRemoveBands) {
  Brackets es = regimeById("ES").brackets;
  // The new limit goes in before the unbounded band and takes over its 30 % rate: after 300,000
  // comes 400,000. A single flat band has no limit to build on and is split at 100,000.
  Brackets added = addBand(es);
  ASSERT_EQ(added.size(), 6u);
  EXPECT_EQ(added[4].upTo, 400000);
  EXPECT_DOUBLE_EQ(added[4].rate, 0.30);
  EXPECT_FALSE(added[5].upTo.has_value());  // "Más de" 400.000
  Brackets flat = addBand(regimeById("FR").brackets);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0].upTo, 100000);

  // The ladder must end in an unbounded band, so the band before the removed one loses its limit
  // and its 27 % then applies upwards. A sole band is not removed.
  Brackets removed = removeBand(es, 4);  // the last band goes: 300,000 becomes unbounded
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_FALSE(removed.back().upTo.has_value());
  EXPECT_DOUBLE_EQ(removed.back().rate, 0.27);
  EXPECT_EQ(removeBand(regimeById("FR").brackets, 0).size(), 1u);
}

// Positions built here start with no realized gains, warnings or last purchase date; a test sets
// those on the row afterwards.
LotPosition row(const char* wallet, const char* ticker, double last, std::vector<Lot> lots) {
  LotPosition p;
  p.walletId = wallet;
  p.walletName = std::string("Cartera ") + wallet;
  p.ticker = ticker;
  p.last = last;
  p.lots = std::move(lots);
  return p;
}

TEST(TaxView, SharedWalletGivesHalfToEachHolder) {
  std::vector<Wallet> wallets(3);
  // The semicolon separates two holders, so wallet A is shared by the user, written @tú, and Ana.
  // Wallet C has no owner and counts as the user's.
  wallets[0].id = "A", wallets[0].owner = "@tú;Ana";
  wallets[1].id = "B", wallets[1].owner = "Ana";
  wallets[2].id = "C";
  std::vector<LotPosition> rows = {row("A", "X", 10, {lot("2024-01-01", 10, 5)}),
                                   row("B", "Y", 10, {lot("2024-01-01", 4, 5)}),
                                   row("C", "Z", 10, {lot("2024-01-01", 1, 5)})};
  rows[0].realizedGainYtd = rows[0].realizedLongYtd = 300;
  rows[0].lots[0].washDeferred = 8;

  // Holder names match whatever their capitals. From wallet A Ana gets half of the quantities and
  // amounts alike: 10 units become 5, the deferred 8 becomes 4 and the realized 300 becomes 150.
  // Wallet B is hers alone and stays whole.
  TaxView ana = taxView(rows, wallets, "ANA", {}, {});
  ASSERT_EQ(ana.holderRows.size(), 2u);
  EXPECT_DOUBLE_EQ(ana.holderRows[0].lots[0].qty, 5);
  EXPECT_DOUBLE_EQ(*ana.holderRows[0].lots[0].washDeferred, 4);
  EXPECT_DOUBLE_EQ(ana.holderRows[0].realizedGainYtd, 150);
  EXPECT_DOUBLE_EQ(ana.base.longTerm, 150);
  EXPECT_DOUBLE_EQ(ana.holderRows[1].lots[0].qty, 4);

  TaxView me = taxView(rows, wallets, "", {}, {});
  ASSERT_EQ(me.holderRows.size(), 2u);  // A and C
  EXPECT_DOUBLE_EQ(me.base.longTerm, 150);

  // Exclusions shrink the scope but never the base of the year.
  TaxView scoped = taxView(rows, wallets, "Ana", {"A"}, {"Y"});
  // Wallet A goes out by its id and wallet B's row by its ticker, so neither of Ana's two rows is
  // left. The 150 already realized still decides which band further gains fall in.
  EXPECT_TRUE(scoped.scope.empty());
  EXPECT_DOUBLE_EQ(scoped.base.longTerm, 150);
  // Ana owns two wallets but is named once, and the user's own mark is not a name.
  EXPECT_EQ(namedHolders(wallets), std::vector<std::string>{"Ana"});
  wallets[2].owner = "zoe";
  // The names passed in set order and spelling for the holders found, so ANA replaces Ana. Bea
  // owns no wallet and is left out.
  EXPECT_EQ(namedHolders(wallets, {"ANA", "Zoe", "Bea"}), (std::vector<std::string>{"ANA", "Zoe"}));
}

TEST(TaxPage, TilesRowsNoticesAndLosses) {
  std::vector<Wallet> wallets(1);
  wallets[0].id = "A";
  // Gain row: 10 at 5 worth 10 (latent +50); loss row: 4 at 20 worth 10 (−40) and a locked lot.
  std::vector<LotPosition> rows = {row("A", "G", 10, {lot("2020-01-01", 10, 5)}),
                                   row("A", "L", 10, {lot("2024-01-01", 4, 20), lot("2024-02-01", 1, 30)})};
  rows[1].lots[1].lockedUntil = "2025-03-01";
  rows[1].lastBuyDate = "2024-11-15";
  rows[1].warnings = {"aviso"};
  rows[0].realizedGainYtd = rows[0].realizedLongYtd = 1000;
  TaxView v = taxView(rows, wallets, "", {}, {});
  PageInput in{&v, &regimeById("ES"), setupOf("ES"), "2024-12-01", "us", false};
  Json page = capitalGainsPage(in);

  const Json& t = page["tiles"];
  EXPECT_DOUBLE_EQ(t["scopeValue"].get<double>(), 150);
  EXPECT_DOUBLE_EQ(t["latentGain"].get<double>(), 50 - 40 - 20);  // the locked lot stays in the latent figures
  EXPECT_DOUBLE_EQ(t["realized"].get<double>(), 1000);
  EXPECT_EQ(t["realizedNote"], "base global del año fiscal");
  // Selling everything turns the base of 1,000 into 990, still inside the 19 % band, so the tax
  // falls by 1.90.
  EXPECT_NEAR(t["taxIfSellAll"].get<double>(), -10 * 0.19, 1e-9);

  // Row tax: +50 on a base of 1,000 at 19 %; the loss row may be negative; each lot's tax ≥ 0.
  EXPECT_NEAR(page["rows"][0]["taxToday"].get<double>(), 9.5, 1e-9);
  // The row counts both lots, -40 and -20, so its tax is -11.40. The locked one is included here
  // although the list of losses leaves it out.
  EXPECT_NEAR(page["rows"][1]["taxToday"].get<double>(), -60 * 0.19, 1e-9);
  EXPECT_DOUBLE_EQ(page["rows"][1]["lots"][0]["tax"].get<double>(), 0);
  EXPECT_TRUE(page["rows"][1]["lots"][1]["locked"].get<bool>());

  const Json& notices = page["notices"];
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0]["text"], "Avisos del cálculo de lotes: aviso");
  EXPECT_EQ(notices[1]["text"],
            "1 activo tiene participaciones bloqueadas para vender · próximo desbloqueo 2025-03-01. El simulador, los "
            "escenarios y las pérdidas aflorables no las incluyen.");
  EXPECT_EQ(notices[2]["text"],
            "Aún no calculamos los impuestos de Estados Unidos: estos cálculos usan las reglas de España como "
            "referencia.");

  // Only the unlocked loss lot: 4 × (10 − 20) = −40, saving 7.60; bought 16 days ago under the
  // 60-day rule.
  const Json& losses = page["losses"];
  ASSERT_EQ(losses["rows"].size(), 1u);
  EXPECT_DOUBLE_EQ(losses["rows"][0]["lossQty"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(losses["rows"][0]["loss"].get<double>(), -40);
  EXPECT_NEAR(losses["rows"][0]["taxSaved"].get<double>(), 7.6, 1e-9);
  EXPECT_TRUE(losses["rows"][0]["repurchaseRisk"].get<bool>());
  EXPECT_EQ(losses["repurchaseRule"]["column"], "Regla 2 meses");
  // The 1,000 already realized gives the loss something to offset, so the message stays null.
  EXPECT_TRUE(losses["nothingToOffset"].is_null());

  // Excluding the one wallet leaves the scope without rows, and the page then carries a text under
  // empty.
  TaxView none = taxView(rows, wallets, "", {"A"}, {});
  PageInput emptyIn{&none, &regimeById("ES"), setupOf("ES"), "2024-12-01", std::nullopt, false};
  EXPECT_EQ(capitalGainsPage(emptyIn)["empty"],
            "No queda nada en el ámbito: vuelve a incluir alguna cartera o algún activo.");
}

TEST(TaxPage, LossListWithoutGainsToOffsetAndWashNotice) {
  std::vector<Wallet> wallets(1);
  wallets[0].id = "A";
  std::vector<LotPosition> rows = {row("A", "L", 10, {lot("2024-01-01", 4, 20, "short")})};
  rows[0].lastBuyDate = "2024-11-15";
  // A disallowed amount on a row is enough to raise the wash sale notice, which reports that
  // amount.
  rows[0].washDisallowedYtd = 12.5;
  TaxView v = taxView(rows, wallets, "", {}, {});
  PageInput in{&v, &regimeById("US"), setupOf("US"), "2024-12-01", "us", false};
  Json page = capitalGainsPage(in);
  EXPECT_FALSE(page["losses"]["rows"][0]["repurchaseRisk"].get<bool>());  // no reported window in the US
  EXPECT_EQ(page["losses"]["repurchaseRule"]["column"], "Wash sale");
  // Nothing has been realized and the sole lot is at a loss, so there is no gain to set it against
  // and the message appears.
  EXPECT_FALSE(page["losses"]["nothingToOffset"].is_null());
  ASSERT_EQ(page["notices"].size(), 2u);  // the country notice too: "us" is not yet computed on its own
  EXPECT_EQ(page["notices"][0]["kind"], "washSale");
  EXPECT_EQ(page["notices"][1]["kind"], "country");
  EXPECT_DOUBLE_EQ(page["notices"][0]["amount"].get<double>(), 12.5);
}

}  // namespace
}  // namespace corvena::engine
