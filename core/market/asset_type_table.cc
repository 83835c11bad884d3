// The display vocabulary of asset types, source instrument classes and catalogue letters.
#include "core/market/asset_types.h"
#include "core/market/catalog.h"

namespace corvena::market {

const std::vector<AssetTypeInfo>& assetTypeInfos() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // order matters: assetTypeIds copies it.
  static const std::vector<AssetTypeInfo> kTypes = {
      {"stock", "Acción", "barchart", "#0078D4"},
      {"etf", "ETF", "layer", "#2AA0A4"},
      {"index_fund", "Fondo indexado", "table", "#5B5FC7"},
      {"active_fund", "Fondo de gestión activa", "shield", "#8764B8"},
      {"bond", "Renta fija", "banknote", "#498205"},
      {"deposit", "Depósito / cuenta", "bank", "#0B6A0B"},
      {"crypto", "Criptomoneda", "bitcoin", "#F7931A"},
      {"commodity", "Materia prima", "ingots", "#C19C00"},
      {"real_estate", "Inmobiliario", "building", "#CA5010"},
      {"cash", "Efectivo", "wallet", "#6E7B8B"},
      {"other", "Otro", "tag", "#8A8886"},
  };
  return kTypes;
}

// Takes the types from assetTypeInfos, so a label, icon or colour changes in one place.
Json assetTypeTable() {
  Json types = Json::array();
  for (const auto& t : assetTypeInfos()) {
    types.push_back(Json{{"id", t.id}, {"label", t.label}, {"icon", t.icon}, {"color", t.color}});
  }
  Json letters = Json::object();
  // Asks the catalogue for its wording, so these labels match those that toJson gives for a
  // catalogue row.
  for (const char* l : {"E", "F", "M"}) letters[l] = catalogLetterLabel(l);
  // A braced list made up only of pairs led by a text becomes a JSON object; Json::array keeps the
  // metals a list. INDEX has a class label here although classifyInstrument gives it no asset
  // type.
  return Json{
      {"types", types},
      {"unclassified", {{"label", "Sin clasificar"}, {"color", "var(--text-secondary)"}}},
      {"unknownIcon", "tag"},
      {"classLabels",
       {{"EQUITY", "Acción"},
        {"ETF", "ETF"},
        {"MUTUALFUND", "Fondo"},
        {"CRYPTOCURRENCY", "Cripto"},
        {"INDEX", "Índice"},
        {"CURRENCY", "Divisa"},
        {"FUTURE", "Futuro"}}},
      {"letterLabels", letters},
      {"metals",
       Json::array(
           {{{"ticker", "XAUEUR"}, {"label", "Oro físico · XAUEUR"}, {"letter", "Au"}, {"color", "#9D5D00"}},
            {{"ticker", "XAGEUR"}, {"label", "Plata física · XAGEUR"}, {"letter", "Ag"}, {"color", "#7A8699"}}})}};
}

}  // namespace corvena::market
