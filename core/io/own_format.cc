// Reading the own JSON format.
#include <cmath>

#include "core/common/dates.h"
#include "core/common/json_check.h"
#include "core/engine/kinds.h"
#include "core/io/formats.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

// Absent, null and non-text values all give nothing, but an empty string comes back as a value, so
// callers test for emptiness themselves.
std::optional<std::string> textField(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A finite number, or nothing (absent, null, text, infinite).
std::optional<double> finiteField(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Kinds for which readTransaction refuses a quantity of zero or less. Other known kinds may come
// without one.
bool needsUnits(engine::Kind kind) {
  using engine::Kind;
  return kind == Kind::kCompra || kind == Kind::kVenta || kind == Kind::kReinversion || kind == Kind::kSplit ||
         kind == Kind::kTraspasoSalida || kind == Kind::kTraspasoEntrada;
}

void readTransaction(const Json& j, FileWallet& wallet, std::vector<ImportIssue>& issues) {
  // Filled with whatever can be read before any check runs, so a dropped transaction is still
  // reported with the fields it had. An entry that is not an object leaves them blank and ends as
  // incomplete.
  ImportIssue issue;
  issue.wallet = wallet.name;
  std::optional<std::string> date, type, ticker;
  if (j.is_object()) {
    date = textField(j, "date");
    type = textField(j, "type");
    ticker = textField(j, "ticker");
    if (ticker) ticker = upperAscii(trimView(*ticker));
    issue.qty = finiteField(j, "qty").value_or(0);
  }
  issue.date = date.value_or("");
  issue.type = type.value_or("");
  issue.ticker = ticker.value_or("");
  auto drop = [&](const char* reason) {
    issue.reason = reason;
    issues.push_back(issue);
  };
  // A date that names no real day would be stored as text the engine cannot place.
  if (!date || !isIsoDate(*date) || !type || type->empty() || !ticker || ticker->empty()) return drop(kIncomplete);
  engine::Kind kind = engine::kindOf(*type);
  if (kind == engine::Kind::kUnknown) return drop(kUnknownType);
  Transaction t;
  t.date = *date;
  t.type = *type;
  t.ticker = *ticker;
  t.qty = finiteField(j, "qty").value_or(0);
  t.price = finiteField(j, "price").value_or(0);
  t.commission = finiteField(j, "commission").value_or(0);
  double withholding = finiteField(j, "withholding").value_or(0);
  // A zero or missing withholding leaves the field as Transaction sets it up, so both look the
  // same afterwards.
  if (withholding != 0) t.withholding = withholding;
  if (needsUnits(kind) && t.qty <= 0) return drop(kFigures);
  std::optional<double> total = finiteField(j, "total");
  // A total written in the file wins, even if it differs from the other figures. The rule fills it
  // in only when it is missing or not a number, working with 0 for any absent figure.
  t.total = total ? *total : totalRule(t.type, t.qty, t.price, t.commission);
  // Runs once the total is set, so that the complete transaction is tested.
  if (!figuresWithinLimit(t)) return drop(kFigures);
  t.notes = textField(j, "notes");
  wallet.transactions.push_back(std::move(t));
}

}  // namespace

// Problems with the document as a whole refuse the file with a message; a bad transaction only
// adds an issue and the rest is still read.
Result<OwnFile> readOwnFile(const std::string& text) {
  if (checkJson(text) != JsonCheck::kValid) return Err("El archivo no es un JSON válido");
  // Exceptions are switched off here, so a failed parse shows up as a discarded value.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Err("El archivo no es un JSON válido");
  if (!doc.is_object() || !doc.contains("corvena") || !doc["corvena"].is_number()) {
    return Err("No es un archivo de Corvena (falta el campo «corvena»)");
  }
  double version = doc["corvena"].get<double>();
  // Any number up to 1 is accepted; 2 or 1.5 is refused.
  if (!(version <= 1)) return Err("El archivo lo generó una versión más nueva de Corvena");
  if (!doc.contains("wallets") || !doc["wallets"].is_array()) return Err("El archivo no trae carteras");
  OwnFile out;
  for (const Json& w : doc["wallets"]) {
    if (!w.is_object()) continue;
    FileWallet wallet;
    wallet.name = trimmed(textField(w, "name").value_or(""));
    // A wallet without a name is passed over together with its transactions, and no issue is
    // recorded.
    if (wallet.name.empty()) continue;
    wallet.currency = trimmed(textField(w, "currency").value_or(""));
    if (wallet.currency.empty()) wallet.currency = "EUR";
    wallet.color = textField(w, "color");
    // A blank colour or icon counts as absent, while a non-blank one is kept untrimmed.
    if (wallet.color && trimView(*wallet.color).empty()) wallet.color.reset();
    wallet.iconType = textField(w, "iconType");
    if (wallet.iconType && trimView(*wallet.iconType).empty()) wallet.iconType.reset();
    // The type test has to come before `get<bool>`, which throws on other types. Text such as
    // "true" therefore counts as false.
    wallet.cash = w.contains("cash") && w["cash"].is_boolean() && w["cash"].get<bool>();
    if (auto txs = w.find("transactions"); txs != w.end() && txs->is_array()) {
      for (const Json& t : *txs) readTransaction(t, wallet, out.issues);
    }
    out.wallets.push_back(std::move(wallet));
  }
  if (out.wallets.empty()) return Err("El archivo no trae ninguna cartera con nombre");
  return out;
}

}  // namespace corvena::io
