// A wallet's asset settings: the list with logo presence, and the change of one setting, which
// drops a ticker's hand-entered prices when no wallet keeps them manual any longer.
#include <algorithm>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/db/db.h"

namespace corvena::api {
namespace {

// Reads and changes the per-wallet settings of each ticker. A change is first parsed into a
// SettingPatch, which records only the fields that were sent, then applied to the stored setting
// or to a new one, and finally written in one batch with any price clean-up. Settings belong to a
// wallet and ticker, but prices are kept under the uppercased ticker alone, so clean-up has to
// look at the other wallets too. Empty optionals are listed as JSON null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

void listOverrides(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  std::map<std::string, db::LogoStatus> logos = db::logoStatus();
  auto hasLogo = [&](const std::string& ticker) {
    // Logo entries are looked up by uppercased ticker, so a setting stored as "abc" finds the logo
    // of "ABC".
    auto it = logos.find(upper(ticker));
    return it != logos.end() && it->second.ok;
  };
  Json out = Json::object();
  for (const AssetSetting& s : db::readOverrides()) {
    if (s.walletId != id) continue;
    out[s.ticker] = Json{{"color", orNull(s.color)},
                         {"letter", orNull(s.letter)},
                         {"alias", orNull(s.alias)},
                         {"sector", orNull(s.sector)},
                         {"transferable", orNull(s.transferable)},
                         {"manualPrice", orNull(s.manualPrice)},
                         {"logo", orNull(s.logo)},
                         {"hasLogo", hasLogo(s.ticker)}};
  }
  // Tickers with a logo but no setting in this wallet are added with hasLogo alone. This runs
  // second so that it does not replace a full entry made above.
  for (const auto& [ticker, status] : logos) {
    if (status.ok && !out.contains(ticker)) out[ticker] = Json{{"hasLogo", true}};
  }
  ans.json(out);
}

// One setting's fields as sent: each present field is stored (null or, for sector and logo,
// an empty text clears it). The problem text names a field that cannot be stored.
struct SettingPatch {
  // A key missing from the map was not sent and leaves the setting alone; a key with an empty
  // optional clears the field. The flags map works the same way.
  std::map<std::string, std::optional<std::string>> texts;
  std::map<std::string, std::optional<bool>> flags;
  std::optional<std::string> problem;
};

SettingPatch readPatch(const Request& req) {
  SettingPatch p;
  for (const char* key : {"color", "letter", "alias", "sector", "logo"}) {
    const Json* v = field(req, key);
    if (!v) continue;
    if (!v->is_null() && !v->is_string()) {
      p.problem = std::string(key) + " debe ser un texto";
      return p;
    }
    std::optional<std::string> text = textOf(v);
    const std::string k = key;
    // An empty sector or logo becomes a clear, whereas an empty color, letter or alias is kept as
    // an empty text.
    if ((k == "sector" || k == "logo") && text && text->empty()) text.reset();
    p.texts[k] = text;
  }
  for (const char* key : {"transferable", "manualPrice"}) {
    const Json* v = field(req, key);
    if (!v) continue;
    if (!v->is_null() && !v->is_boolean()) {
      p.problem = std::string(key) + " debe ser true o false";
      return p;
    }
    // At this point the value is either a boolean or null, and null becomes an empty optional that
    // clears the flag.
    p.flags[key] = v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
  }
  return p;
}

void apply(const SettingPatch& p, AssetSetting& s) {
  for (const auto& [key, value] : p.texts) {
    if (key == "color") s.color = value;
    if (key == "letter") s.letter = value;
    if (key == "alias") s.alias = value;
    if (key == "sector") s.sector = value;
    if (key == "logo") s.logo = value;
  }
  // The unnamed branch of the choice below stands for manualPrice. A third flag added to readPatch
  // would land there too unless it gets its own case.
  for (const auto& [key, value] : p.flags) {
    (key == "transferable" ? s.transferable : s.manualPrice) = value;
  }
}

void changeOverride(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  const std::string& ticker = req.params["ticker"];
  SettingPatch patch = readPatch(req);
  if (patch.problem) return sendError(ans, 400, *patch.problem);

  std::vector<AssetSetting> overrides = db::readOverrides();
  auto it = std::find_if(overrides.begin(), overrides.end(),
                         [&](const AssetSetting& s) { return s.walletId == id && s.ticker == ticker; });
  // Must be read before apply, which may overwrite the flag on this same record.
  const bool wasManual = it != overrides.end() && it->manualPrice.value_or(false);
  if (it != overrides.end()) {
    apply(patch, *it);
  } else {
    AssetSetting s;
    s.walletId = id;
    s.ticker = ticker;
    apply(patch, s);
    // Adding to the vector can invalidate `it`, so it must not be used from here on.
    overrides.push_back(s);
  }
  auto manualOff = patch.flags.find("manualPrice");
  // Only an explicit false on a setting that was manual counts. The optional compares equal to
  // false only when it holds a value, so a null does not match.
  const bool switchedOff = manualOff != patch.flags.end() && manualOff->second == false && wasManual;
  const std::string key = upper(ticker);
  // Looks at the other wallets, ignoring case because they share one price series. If another
  // wallet holds "abc" as manual, the prices under "ABC" stay.
  const bool stillManual = std::any_of(overrides.begin(), overrides.end(), [&](const AssetSetting& s) {
    return s.walletId != id && upper(s.ticker) == key && s.manualPrice.value_or(false);
  });
  db::batchWrites([&] {
    db::writeOverrides(overrides);
    // Hand-entered prices are no longer wanted once no wallet keeps the ticker manual.
    if (switchedOff && !stillManual) db::writePrices(key, {});
  });
  ans.status(204).end();
}

}  // namespace

void addOverrideRoutes(RouteSet& set) {
  set.add("GET", "/api/wallets/:id/overrides", listOverrides);
  set.add("POST", "/api/wallets/:id/overrides/:ticker", changeOverride);
}

}  // namespace corvena::api
