/*
 * Turns wallets and their transactions into files to download. exportFiles picks the format and
 * calls a text builder: the app's own JSON and the full CSV put all wallets in one file, while the
 * other formats write a file per wallet. The builders take their rows from walletTxs, so every
 * format lists a wallet's transactions by date. Those limited to certain transaction kinds return
 * nothing for a wallet that has none of them, and exportFiles then leaves that wallet out.
 */
#include "core/io/export.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/common/json.h"
#include "core/common/records_json.h"
#include "core/engine/kinds.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

constexpr const char* kCsvType = "text/csv;charset=utf-8;";
// The byte-order mark tells spreadsheet programs that the CSV is UTF-8; without it accented
// headings such as "Comisión" may be misread.
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kNothingForFormat = "Ninguna de esas carteras tiene transacciones que este formato sepa llevar";

// A run of white space becomes one underscore, also at either end: " My  wallet" gives
// "_My_wallet".
std::string underscored(std::string_view name) {
  std::string out;
  bool space = false;
  for (char c : name) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (ws && !space) out.push_back('_');
    if (!ws) out.push_back(c);
    space = ws;
  }
  return out;
}

// Names the files that hold all wallets together, so one wallet's name is used only when it is the
// sole one.
std::string baseName(const std::vector<Wallet>& wallets) {
  return wallets.size() == 1 ? underscored(wallets[0].name) : "carteras";
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test: "en"
// and "en-GB" both count.
bool english(const ExportInput& in) { return in.language.rfind("en", 0) == 0; }

// The Spanish kind names are the stored values, so they serve as keys here and need no lookup for
// Spanish output. A kind missing from the table is shown as stored.
std::string kindLabel(const std::string& type, bool en) {
  static const std::map<std::string, std::string> kEnglish = {{"Compra", "Buy"},
                                                              {"Venta", "Sale"},
                                                              {"Reinversión", "Reinvestment"},
                                                              {"Dividendo", "Dividend"},
                                                              {"Interés", "Interest"},
                                                              {"Devolución capital", "Capital return"},
                                                              {"Split", "Split"},
                                                              {"Traspaso salida", "Transfer out"},
                                                              {"Traspaso entrada", "Transfer in"},
                                                              {"Ingreso", "Deposit"},
                                                              {"Reintegro", "Withdrawal"}};
  if (!en) return type;
  auto it = kEnglish.find(type);
  return it == kEnglish.end() ? type : it->second;
}

// The wallet's transactions, oldest first (rows of one date keep their order).
std::vector<const Transaction*> walletTxs(const ExportInput& in, const Wallet& w) {
  // The pointers refer to elements of in.txs, so the result may be used only while that input
  // exists and is unchanged.
  std::vector<const Transaction*> out;
  for (const Transaction& t : in.txs) {
    if (t.walletId == w.id) out.push_back(&t);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date < b->date; });
  return out;
}

// Newlines go between lines only, so the text does not end with one.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string compactDate(const std::string& iso) { return withoutChar(iso, '-'); }

// A leading formula character neutralised (see spreadsheetCell).
std::string defused(std::string_view text) {
  // Only the first character matters: "=A1" becomes "'=A1", which a spreadsheet shows as text
  // instead of calculating. Numbers are written through numberText and do not pass here, so a
  // negative amount keeps its plain minus sign.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    return "'" + std::string(text);
  return std::string(text);
}

// Quotes inside the text are doubled, as CSV requires: say "hi" becomes "say ""hi""".
std::string alwaysQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? "\"\"" : std::string(1, c);
  return out + "\"";
}

// Kinds are written as stored, whatever the export language. A missing withholding is written as
// 0, whereas missing notes leave the key out.
std::string ownJson(const ExportInput& in) {
  Json wallets = Json::array();
  for (const Wallet& w : in.wallets) {
    Json txs = Json::array();
    for (const Transaction* t : walletTxs(in, w)) {
      Json j = {{"date", t->date},
                {"type", t->type},
                {"ticker", t->ticker},
                {"qty", num(t->qty)},
                {"price", num(t->price)},
                {"commission", num(t->commission)},
                {"withholding", num(t->withholding.value_or(0))},
                {"total", num(t->total)}};
      if (t->notes) j["notes"] = *t->notes;
      txs.push_back(std::move(j));
    }
    wallets.push_back({{"name", w.name},
                       {"currency", w.currency},
                       {"color", w.color},
                       {"iconType", w.iconType},
                       {"cash", w.cash},
                       {"transactions", std::move(txs)}});
  }
  // The top-level "corvena" field is the one that the message in checkChosenFormat asks for when
  // such a file is imported.
  Json doc = {{"corvena", 1}, {"exportedAt", in.today}, {"wallets", std::move(wallets)}};
  return doc.dump(2);
}

std::string transactionsCsv(const ExportInput& in) {
  const bool en = english(in);
  std::vector<std::string> lines = {en ? "Wallet,Date,Type,Asset,Quantity,Price,Fee,Withholding,Total,Notes"
                                       : "Cartera,Fecha,Tipo,Activo,Cantidad,Precio,Comisión,Retención,Total,Notas"};
  for (const Wallet& w : in.wallets) {
    for (const Transaction* t : walletTxs(in, w)) {
      // The cells must follow the order of both headings above. Free text goes through
      // spreadsheetCell because a comma or quote in a name or note would otherwise shift the
      // columns.
      lines.push_back(spreadsheetCell(w.name) + "," + t->date + "," + spreadsheetCell(kindLabel(t->type, en)) + "," +
                      spreadsheetCell(t->ticker) + "," + numberText(t->qty) + "," + numberText(t->price) + "," +
                      numberText(t->commission) + "," + numberText(t->withholding.value_or(0)) + "," +
                      numberText(t->total) + "," + spreadsheetCell(t->notes.value_or("")));
    }
  }
  return kBom + joinLines(lines);
}

std::optional<std::string> yahooCsv(const ExportInput& in, const Wallet& w) {
  std::vector<std::string> lines = {
      "Symbol,Current Price,Date,Time,Change,Open,High,Low,Volume,Trade Date,Purchase Price,Quantity,Commission,"
      "High Limit,Low Limit,Comment,Transaction Type"};
  for (const Transaction* t : walletTxs(in, w)) {
    const bool sale = t->type == engine::kVenta;
    // Only purchases and sales are written; dividends, splits, transfers and the other kinds are
    // skipped.
    if (!sale && t->type != engine::kCompra) continue;
    // The runs of commas keep the 17 columns aligned: nine after the symbol leave eight columns
    // empty up to Trade Date, and four after the commission leave three empty up to Transaction
    // Type. The date 2024-03-05 is written as 20240305.
    lines.push_back(csvCell(t->ticker) + ",,,,,,,,," + compactDate(t->date) + "," + numberText(t->price) + "," +
                    numberText(t->qty) + "," + numberText(t->commission) + ",,,," + (sale ? "SELL" : "BUY"));
  }
  // Only the heading is there, so the wallet had nothing to write.
  if (lines.size() == 1) return std::nullopt;
  return joinLines(lines);
}

// Writes one record per transaction, a line per value with its code letter in front and "^" at the
// end. Kinds without an entry in kActions, such as transfers, deposits and withdrawals, are
// skipped.
std::optional<std::string> qifText(const ExportInput& in, const Wallet& w) {
  static const std::map<std::string, std::string> kActions = {
      {"Compra", "Buy"},    {"Venta", "Sell"},     {"Reinversión", "ReinvDiv"},
      {"Dividendo", "Div"}, {"Interés", "IntInc"}, {"Devolución capital", "RtrnCap"},
      {"Split", "StkSplit"}};
  std::vector<std::string> lines = {"!Type:Invst"};
  for (const Transaction* t : walletTxs(in, w)) {
    auto action = kActions.find(t->type);
    if (action == kActions.end()) continue;
    const std::string& d = t->date;
    // Day comes first: 2024-03-05 becomes "D05/03/2024". The fixed positions rely on the date
    // being a full YYYY-MM-DD.
    lines.push_back("D" + d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4));
    lines.push_back("N" + action->second);
    lines.push_back("Y" + t->ticker);
    if (t->type == engine::kSplit) {
      // QIF expresses a split ratio in tenths, so a ratio of 2 is written as "Q20". A split has no
      // price or total line.
      lines.push_back("Q" + numberText(t->qty * 10));
    } else if (t->qty > 0 && t->price > 0) {
      lines.push_back("I" + numberText(t->price));
      lines.push_back("Q" + numberText(t->qty));
      // The action on the N line already tells a purchase from a sale, so the total goes out
      // without its sign.
      lines.push_back("T" + numberText(std::fabs(t->total)));
      if (t->commission != 0) lines.push_back("O" + numberText(t->commission));
    } else {
      // Without both a quantity and a price, as for a plain cash dividend, the total is the only
      // figure written.
      lines.push_back("T" + numberText(std::fabs(t->total)));
    }
    lines.push_back("^");
  }
  if (lines.size() == 1) return std::nullopt;
  return joinLines(lines);
}

// Each wallet has a file of its own, so unlike transactionsCsv there is no wallet column, and the
// withholding is not written either.
std::string fondarioCsv(const ExportInput& in, const Wallet& w) {
  const bool en = english(in);
  std::vector<std::string> lines = {en ? "Date,Type,Asset,Quantity,Price,Fee,Total,Notes"
                                       : "Fecha,Tipo,Activo,Cantidad,Precio,Comisión,Total,Notas"};
  for (const Transaction* t : walletTxs(in, w)) {
    // Notes are quoted even when empty. defused runs before the quoting, so the apostrophe lands
    // inside the quotes.
    lines.push_back(t->date + "," + spreadsheetCell(kindLabel(t->type, en)) + "," + spreadsheetCell(t->ticker) + "," +
                    numberText(t->qty) + "," + numberText(t->price) + "," + numberText(t->commission) + "," +
                    numberText(t->total) + "," + alwaysQuoted(defused(t->notes.value_or(""))));
  }
  return kBom + joinLines(lines);
}

}  // namespace

// Quotes are added only when a comma, a quote or a line break would otherwise break the row, so
// ordinary text stays bare.
std::string csvCell(std::string_view text) {
  if (text.find_first_of("\",\n\r") == std::string_view::npos) return std::string(text);
  return alwaysQuoted(text);
}

// The order matters: once quoted, a cell starts with a quote and defused would no longer see the
// formula character. "=1,2" comes out as "'=1,2" inside quotes.
std::string spreadsheetCell(std::string_view text) { return csvCell(defused(text)); }

// Fails when there are no wallets, when the format is unknown, or when a format limited to certain
// kinds finds nothing to write in any wallet.
Result<std::vector<ExportFile>> exportFiles(std::string_view format, const ExportInput& in) {
  if (in.wallets.empty()) return Err("No hay carteras que exportar");
  std::vector<ExportFile> files;
  const std::string base = baseName(in.wallets);
  if (format == "corvena") {
    files.push_back({base + ".corvena.json", "application/json", ownJson(in)});
  } else if (format == "transacciones") {
    files.push_back({base + "-transacciones.csv", kCsvType, transactionsCsv(in)});
  } else if (format == "yahoo" || format == "yahoo-cartera") {
    for (const Wallet& w : in.wallets) {
      if (auto text = yahooCsv(in, w)) files.push_back({underscored(w.name) + "-yahoo.csv", kCsvType, *text});
    }
    // An error is returned only if every wallet came back empty; if at least one gave a file, the
    // others are left out without a message.
    if (files.empty()) return Err(kNothingForFormat);
  } else if (format == "quicken") {
    for (const Wallet& w : in.wallets) {
      if (auto text = qifText(in, w)) files.push_back({underscored(w.name) + ".qif", "application/qif", *text});
    }
    if (files.empty()) return Err(kNothingForFormat);
  } else if (format == "fondario-cartera") {
    // This format takes every kind, so each wallet gets a file, even one with only the heading.
    for (const Wallet& w : in.wallets)
      files.push_back({underscored(w.name) + "-transacciones.csv", kCsvType, fondarioCsv(in, w)});
  } else {
    return Err("Formato de exportación desconocido");
  }
  return files;
}

}  // namespace corvena::io
