// The routes of the import screens: decoding a chosen file, checking its format, reading a
// custom CSV with its guessed columns, mapping rows to trades, the trade CSV for the upload,
// the detected assets and the code suggestions for their ISINs. Every rule is core/io's.
#include "core/api/answers.h"
#include "core/api/import_routes.h"
#include "core/api/request_fields.h"
#include "core/common/core_lock.h"
#include "core/common/records_json.h"
#include "core/io/custom_csv.h"
#include "core/market/feed.h"

namespace corvena::api {
namespace {

constexpr const char* kUnreadable = "No se pudo leer el archivo";

// Every field gets a key, with null for one that has no column. fileAndColumns skips those nulls,
// so the client can send this object back unchanged.
Json columnsJson(const io::Columns& columns) {
  Json out = Json::object();
  for (io::Field f : io::kFields) {
    auto it = columns.find(f);
    out[io::fieldId(f)] = it == columns.end() ? Json(nullptr) : Json(it->second);
  }
  return out;
}

// The same shape that fileAndColumns reads back. The separator is wrapped in a one-character
// string because a bare char would be written as a number.
Json fileJson(const io::CustomFile& file) {
  return {{"name", file.name}, {"sep", std::string(1, file.sep)}, {"headers", file.headers}, {"rows", file.rows}};
}

Json tradeJson(const io::TradeLine& r) {
  return {{"ticker", r.ticker},
          {"name", r.name},
          {"isin", r.isin},
          {"date", r.date},
          {"qty", num(r.qty)},
          {"price", num(r.price)},
          {"commission", num(r.commission)},
          {"type", r.type}};
}

// An empty array passes, since all_of is true when there is nothing to test.
bool allText(const Json& a) {
  return a.is_array() && std::all_of(a.begin(), a.end(), [](const Json& v) { return v.is_string(); });
}

// The body's `file` and `columns`, or nothing when their shapes are wrong.
std::optional<std::pair<io::CustomFile, io::Columns>> fileAndColumns(const Request& req) {
  const Json* f = field(req, "file");
  const Json* c = field(req, "columns");
  if (!f || !f->is_object() || !c || !c->is_object()) return std::nullopt;
  io::CustomFile file;
  if (auto name = f->find("name"); name != f->end() && name->is_string()) file.name = name->get<std::string>();
  auto sep = f->find("sep");
  // The separator must be exactly one byte: ";" passes, while an empty string or ";;" refuses the
  // file. A missing name, by contrast, is tolerated.
  if (sep == f->end() || !sep->is_string() || sep->get<std::string>().size() != 1) return std::nullopt;
  file.sep = sep->get<std::string>()[0];
  auto headers = f->find("headers");
  auto rows = f->find("rows");
  if (headers == f->end() || !allText(*headers) || rows == f->end() || !rows->is_array()) return std::nullopt;
  file.headers = headers->get<std::vector<std::string>>();
  for (const Json& row : *rows) {
    // One cell that is not text, such as 5 instead of "5", refuses the whole file rather than
    // dropping its row.
    if (!allText(row)) return std::nullopt;
    file.rows.push_back(row.get<std::vector<std::string>>());
  }
  io::Columns columns;
  for (const auto& [key, value] : c->items()) {
    std::optional<io::Field> fld = io::fieldById(key);
    // Unknown keys are skipped before their value is looked at, and null means the field has no
    // column.
    if (!fld || value.is_null()) continue;
    // Column positions count from zero and must be non-negative integers; -1, 2.5 or "2" refuse
    // the request.
    if (!value.is_number_unsigned()) return std::nullopt;
    columns[*fld] = value.get<size_t>();
  }
  return std::make_pair(std::move(file), std::move(columns));
}

// First step of the import screens. The handlers of this file keep nothing between requests: the
// client gets the text or the parsed file and sends it back with the next step.
void decodeFile(Request& req, Answer& ans) {
  // "*" is not a base64 character, so missing data takes the same refusal as damaged data. An
  // empty default would look like an empty file instead.
  std::optional<std::string> bytes = io::decodeBase64(textOf(field(req, "data")).value_or("*"));
  if (!bytes) return sendError(ans, 400, kUnreadable);
  ans.json({{"text", io::readImportFile(*bytes)}});
}

void checkFormat(Request& req, Answer& ans) {
  std::optional<std::string> text = textOf(field(req, "text"));
  if (!text) return sendError(ans, 400, "Se requiere text");
  std::optional<std::string> reason = io::checkChosenFormat(textOf(field(req, "choice")).value_or(""), *text);
  // An objection to the format is a normal 200 answer with its reason; null means there was none.
  ans.json({{"reason", reason ? Json(*reason) : Json(nullptr)}});
}

void parseFile(Request& req, Answer& ans) {
  std::optional<std::string> text = textOf(field(req, "text"));
  // Missing text and text that parseCustomCsv cannot read both leave `file` empty and share one
  // refusal.
  std::optional<io::CustomFile> file =
      text ? io::parseCustomCsv(*text, textOf(field(req, "name")).value_or("")) : std::nullopt;
  if (!file) return sendError(ans, 400, kUnreadable);
  Json out = fileJson(*file);
  out["columns"] = columnsJson(io::guessColumns(file->headers, file->rows));
  ans.json(out);
}

void mapFile(Request& req, Answer& ans) {
  auto input = fileAndColumns(req);
  if (!input) return sendError(ans, 400, kUnreadable);
  io::MappedRows mapped = io::mapRows(input->first, input->second);
  Json rows = Json::array();
  for (const io::TradeLine& r : mapped.rows) rows.push_back(tradeJson(r));
  // `total` counts the file's rows before mapping, so it can be larger than the number of trades
  // returned.
  ans.json({{"rows", rows}, {"skipped", mapped.skipped}, {"total", input->first.rows.size()}});
}

// Maps the file again from the same input as mapFile instead of accepting finished trades from the
// client.
void tradeCsv(Request& req, Answer& ans) {
  auto input = fileAndColumns(req);
  if (!input) return sendError(ans, 400, kUnreadable);
  io::MappedRows mapped = io::mapRows(input->first, input->second);
  if (const Json* codes = field(req, "codes"); codes && codes->is_object()) {
    for (io::TradeLine& r : mapped.rows) {
      // The key is the ticker as mapped from the file, and each row is replaced at most once: with
      // A to B and B to C, a row of A becomes B, not C. A blank or non-text code leaves the ticker
      // alone, and " abc " becomes "ABC".
      auto it = codes->find(r.ticker);
      if (it != codes->end() && it->is_string() && !trim(it->get<std::string>()).empty())
        r.ticker = upper(trim(it->get<std::string>()));
    }
  }
  if (mapped.rows.empty()) return sendError(ans, 400, "Sin filas válidas con este mapeo de columnas");
  ans.json({{"csv", io::toTradeCsv(mapped.rows)}, {"rows", mapped.rows.size()}});
}

void detect(Request& req, Answer& ans) {
  std::vector<io::AssetTx> txs;
  // Any other format, or none, is read as a custom CSV with its columns.
  if (textOf(field(req, "format")) == "qif") {
    std::optional<std::string> text = textOf(field(req, "text"));
    if (!text) return sendError(ans, 400, "Se requiere text");
    txs = io::qifAssetTxs(*text);
    // Only the QIF branch refuses an empty result; a CSV with no usable rows goes on to
    // detectAssets.
    if (txs.empty())
      return sendError(ans, 400, "Sin transacciones de inversión válidas en el QIF (se espera !Type:Invst)");
  } else {
    auto input = fileAndColumns(req);
    if (!input) return sendError(ans, 400, kUnreadable);
    txs = io::tradeAssetTxs(io::mapRows(input->first, input->second).rows);
  }
  Json assets = Json::array();
  for (const io::DetectedAsset& a : io::detectAssets(std::move(txs))) assets.push_back(io::toJson(a));
  ans.json({{"assets", assets}});
}

// Codes for ISINs from the active price source: its fund lookup, else the first hit of its
// search; an ISIN it finds nothing for is left out.
void suggestions(Request& req, Answer& ans) {
  const Json* isins = field(req, "isins");
  if (!isins || !allText(*isins)) return sendError(ans, 400, "Se requiere isins");
  std::unique_ptr<market::PriceFeed> feed = market::activeFeed();
  Json out = Json::object();
  for (const Json& v : *isins) {
    const std::string isin = upper(trim(v.get<std::string>()));
    // Blank ISINs are skipped, and so are repeats of one that already has a code. One that got no
    // code is not in `out`, so a repeat of it is looked up again.
    if (isin.empty() || out.contains(isin)) continue;
    // Nothing read from the store before the wait is used after it.
    std::optional<std::string> code = waitUnlocked([&]() -> std::optional<std::string> {
      // A failed or empty lookup falls through to the search. If that fails too, the ISIN simply
      // gets no suggestion, so one bad download does not lose the others' codes.
      if (feed->offersResolveIsin()) {
        if (auto r = feed->resolveIsin(isin); r.ok() && *r) return **r;
      }
      if (feed->offersSearch()) {
        if (auto r = feed->searchSymbols(isin); r.ok() && !r->empty()) return r->front().symbol;
      }
      return std::nullopt;
    });
    if (code) out[isin] = *code;
  }
  ans.json({{"suggestions", out}});
}

}  // namespace

// Called from addImportRoutes, next to the upload route that takes the finished CSV.
void addImportMappingRoutes(RouteSet& set) {
  set.add("POST", "/api/import/decode", decodeFile);
  set.add("POST", "/api/import/check", checkFormat);
  set.add("POST", "/api/import/parse", parseFile);
  set.add("POST", "/api/import/map", mapFile);
  set.add("POST", "/api/import/trade-csv", tradeCsv);
  set.add("POST", "/api/import/assets", detect);
  set.add("POST", "/api/import/suggestions", suggestions);
}

}  // namespace corvena::api
