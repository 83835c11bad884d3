// The assets of a file for the import review.
#include <algorithm>
#include <unordered_map>

#include "core/common/pattern.h"
#include "core/common/records_json.h"
#include "core/engine/kinds.h"
#include "core/io/custom_csv.h"
#include "core/io/formats.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

constexpr const char* kColors[] = {"#0078D4", "#F7931A", "#107C10", "#8247E5",
                                   "#C42B1C", "#9D5D00", "#005B9F", "#627EEA"};

// One to five capitals or digits, then optionally a dot or hyphen with one to four more: "BRK.B"
// passes, "Apple" does not.
bool looksLikeCode(const std::string& text) {
  static const Pattern p(R"(^[A-Z0-9]{1,5}(?:[.-][A-Z0-9]{1,4})?$)", false);
  return p.test(text);
}

}  // namespace

// Groups transactions by ticker, with assets in order of first appearance by date. The sort must
// come first because a split multiplies only the quantity gathered so far, and because the
// earliest row supplies the name. It is stable, so rows of one day keep their file order.
std::vector<DetectedAsset> detectAssets(std::vector<AssetTx> transactions) {
  std::stable_sort(transactions.begin(), transactions.end(),
                   [](const AssetTx& a, const AssetTx& b) { return a.date < b.date; });
  std::vector<DetectedAsset> assets;
  std::unordered_map<std::string, size_t> index;
  for (const AssetTx& t : transactions) {
    // The value offered is the position the new asset is about to take; for a known ticker emplace
    // changes nothing and returns the old position. Positions are stored rather than pointers
    // because assets may reallocate as it grows.
    auto [it, fresh] = index.emplace(t.ticker, assets.size());
    if (fresh) {
      DetectedAsset a;
      a.id = t.ticker;
      a.name = t.name.empty() ? t.ticker : t.name;
      // Colours repeat after the end of the list, so the ninth asset has the first one's colour.
      a.color = kColors[assets.size() % std::size(kColors)];
      // A ticker is suggested only when the name says nothing more than the code: "AAPL" without a
      // name qualifies, "AAPL" named "Apple Inc." does not.
      if (t.ticker == upperAscii(a.name) && looksLikeCode(t.ticker)) a.suggestion = t.ticker;
      assets.push_back(std::move(a));
    }
    DetectedAsset& a = assets[it->second];
    // The first ISIN that is not empty stays.
    if (a.isin.empty()) a.isin = t.isin;
    a.txs.push_back(t);
    const engine::Kind kind = engine::kindOf(t.type);
    if (kind == engine::Kind::kSplit) {
      // A split's qty is a ratio: 10 units with ratio 2 become 20, and the cost stays as it was,
      // so the average halves.
      a.qty *= t.qty;
    } else if (t.price > 0 || engine::isTransferKind(kind)) {
      const bool out = kind == engine::Kind::kVenta || kind == engine::Kind::kTraspasoSalida;
      a.qty += out ? -t.qty : t.qty;
      // What leaves is deducted at its own total, so cost is net money put in: buying 10 for 100
      // and selling 5 for 80 leaves 20 over 5 units, an average of 4.
      a.cost += out ? -t.total : t.total;
    }
  }
  for (DetectedAsset& a : assets) {
    // With no positive quantity avg stays unset, which toJson writes as null.
    if (a.qty > 0) a.avg = a.cost / a.qty;
  }
  return assets;
}

std::vector<AssetTx> qifAssetTxs(std::string_view text) {
  // The lambda is needed to call readNumber with one argument, since a default argument is not
  // part of a function's type.
  QifFile file = readQif(text, [](std::string_view v) { return readNumber(v); });
  std::vector<AssetTx> out;
  for (size_t i = 0; i < file.transactions.size(); ++i) {
    const Transaction& t = file.transactions[i];
    // names runs parallel to transactions, so both are read with the same index. The ISIN is left
    // empty here.
    out.push_back({t.date, t.type, t.ticker, file.names[i], "", t.qty, t.price, t.total});
  }
  return out;
}

std::vector<AssetTx> tradeAssetTxs(const std::vector<TradeLine>& rows) {
  std::vector<AssetTx> out;
  for (const TradeLine& r : rows) {
    std::string_view kind = r.type == "SELL"           ? engine::kVenta
                            : r.type == "TRANSFER_IN"  ? engine::kTraspasoEntrada
                            : r.type == "TRANSFER_OUT" ? engine::kTraspasoSalida
                                                       : engine::kCompra;
    // Eight characters are taken as YYYYMMDD, so "20240305" becomes "2024-03-05"; a date of
    // another length passes unchanged.
    std::string date =
        r.date.size() == 8 ? r.date.substr(0, 4) + "-" + r.date.substr(4, 2) + "-" + r.date.substr(6, 2) : r.date;
    out.push_back({date, std::string(kind), r.ticker, r.name, r.isin, r.qty, r.price, r.qty * r.price + r.commission});
  }
  return out;
}

Json toJson(const DetectedAsset& a) {
  Json txs = Json::array();
  for (const AssetTx& t : a.txs) {
    txs.push_back(
        {{"date", t.date}, {"type", t.type}, {"qty", num(t.qty)}, {"price", num(t.price)}, {"total", num(t.total)}});
  }
  return {{"id", a.id},
          {"name", a.name},
          {"isin", a.isin},
          {"color", a.color},
          {"suggestion", a.suggestion.empty() ? Json(nullptr) : Json(a.suggestion)},
          {"txs", txs},
          {"qty", num(a.qty)},
          {"cost", num(a.cost)},
          {"avg", a.avg ? num(*a.avg) : Json(nullptr)},
          {"symbol", ""},
          {"manual", false}};
}

}  // namespace corvena::io
