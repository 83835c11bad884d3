#include "core/market/picker.h"

#include <gtest/gtest.h>

namespace corvena::market {
namespace {

const Catalog& pickerCatalog() {
  static const Catalog catalog({
      {"SAN.MC", "Banco Santander, S.A.", "E", "financial_services", "MCE", ""},
      {"SAN", "Banco Santander ADR", "E", "financial_services", "NYQ", ""},
      {"TEF.MC", "Telefónica, S.A.", "E", "communication_services", "MCE", ""},
      {"LU1437015735.AS", "Amundi Index MSCI World", "M", "", "", ""},
  });
  return catalog;
}

const std::vector<PickerEntry>& entries() {
  static const std::vector<PickerEntry> list = {
      {"SAN.MC", "Santander · SAN.MC", "Cartera w1", "Acción"},
      {"XAUEUR", "Oro físico · XAUEUR", "", "Materia prima"},
      {"ACME", "Mi Acmé · ACME", "Cartera w2", ""},
  };
  return list;
}

PickerPlan plan(const std::string& text, bool searches = true) {
  return planPicker(text, entries(), searchCatalog(pickerCatalog(), text, 8), searches);
}

std::vector<std::string> catalogSymbols(const PickerPlan& p) {
  std::vector<std::string> out;
  for (const auto* row : p.catalog) out.push_back(row->symbol);
  return out;
}

struct PlanCase {
  const char* name;
  const char* text;
  bool searches;
  const char* kind;
  std::vector<size_t> matches;
  std::vector<std::string> catalog;
  IsinNotice isin;
  bool lookAlike;
  bool online;
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, MatchesNoticesAndOnlineSearch) {
  const auto& c = GetParam();
  auto p = plan(c.text, c.searches);
  EXPECT_EQ(p.kind, c.kind);
  EXPECT_EQ(p.matches, c.matches);
  EXPECT_EQ(catalogSymbols(p), c.catalog);
  EXPECT_EQ(p.isin, c.isin);
  EXPECT_EQ(p.lookAlike, c.lookAlike);
  EXPECT_EQ(p.online, c.online);
}

using N = IsinNotice;
INSTANTIATE_TEST_SUITE_P(
    Picker, PlanTable,
    ::testing::Values(
        PlanCase{"Blank", "  ", true, "", {}, {}, N::None, false, false},
        // One character matches locally but neither the catalogue nor the source is asked.
        PlanCase{"OneCharacter", "m", true, "code", {0, 1, 2}, {}, N::None, false, false},
        // The held SAN.MC is not offered again from the catalogue; a code prefix keeps the
        // local entries as real matches, so no online search.
        PlanCase{"CodePrefix", "san", true, "code", {0}, {"SAN"}, N::None, false, false},
        // Accents and white space are folded away on both sides.
        PlanCase{"FoldedName", "mi acme", true, "name", {2}, {}, N::None, false, false},
        // The type label is part of what an entry is matched on.
        PlanCase{"TypeLabel", "materia", true, "name", {1}, {}, N::None, false, false},
        PlanCase{"CatalogueName", "telefonica", true, "name", {}, {"TEF.MC"}, N::None, false, false},
        // A code no local match starts with: the matches are look-alikes and the source is asked.
        PlanCase{"LookAlike", "oro", true, "code", {1}, {}, N::None, true, true},
        PlanCase{"NothingLocal", "vanguard global", true, "name", {}, {}, N::None, false, true},
        PlanCase{"NoSearchingSource", "vanguard global", false, "name", {}, {}, N::None, false, false},
        PlanCase{"ValidIsin", "IE00B03HCZ61", true, "isin", {}, {}, N::None, false, true},
        PlanCase{"WrongCheckDigit", "IE00B03HCZ62", true, "isin", {}, {}, N::CheckDigit, false, false},
        PlanCase{"ShortIsin", "ES01234", true, "isin", {}, {}, N::Short, false, false},
        PlanCase{"LongIsin", "IE00B03HCZ6111", true, "code", {}, {}, N::Long, false, false},
        // An ISIN the catalogue lists is a match, whatever its check digit says.
        PlanCase{"CatalogueIsin", "lu1437015735", true, "isin", {}, {"LU1437015735.AS"}, N::None, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Picker, IsinLengthCountsTheTextWithoutWhiteSpace) {
  auto p = plan("ES01234");
  EXPECT_EQ(p.isinLength, 7u);
  EXPECT_EQ(toJson(p)["isin"], (Json{{"notice", "short"}, {"length", 7}}));
  EXPECT_EQ(toJson(plan("IE00B03HCZ61"))["isin"], Json(nullptr));
}

TEST(Picker, OnlineHitsAlreadyListedAreLeftOut) {
  auto p = plan("san");
  std::vector<SymbolHit> found = {
      {"SAN.MC", "Banco Santander", "Madrid", "EQUITY"},
      {"san", "Banco Santander ADR", "NYSE", "EQUITY"},
      {"SAN.PA", "Sanofi", "Paris", "EQUITY"},
  };
  auto fresh = newOnlineHits(found, p, entries());
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].symbol, "SAN.PA");
  // A catalogue hit listed under its ISIN hides an online hit of that ISIN too.
  auto fund = plan("amundi index");
  EXPECT_TRUE(newOnlineHits({{"LU1437015735", "Amundi", "", "MUTUALFUND"}}, fund, entries()).empty());
}

TEST(Picker, OnlineHitDetailJoinsSymbolExchangeAndClassLabel) {
  EXPECT_EQ(pickerHitJson({"AAPL", "Apple Inc.", "NASDAQ", "EQUITY"})["detail"], "AAPL · NASDAQ · Acción");
  EXPECT_EQ(pickerHitJson({"0P0000YXJO.F", "Vanguard", "", "MUTUALFUND"})["detail"], "0P0000YXJO.F · Fondo");
  EXPECT_EQ(pickerHitJson({"X", "X", "", "WARRANT"})["label"], "WARRANT");
}

TEST(Picker, TypeLabelsComeFromTheTypeTable) {
  EXPECT_EQ(typeLabelOf("index_fund"), "Fondo indexado");
  EXPECT_EQ(typeLabelOf("warrant"), "warrant");
}

}  // namespace
}  // namespace corvena::market
