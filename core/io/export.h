// The export formats: own JSON, the transactions CSV, the Yahoo Finance CSV and QIF, and the
// two quick exports of one wallet. Pure functions of the selected wallets and their
// transactions; saving the files is the interface's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/records.h"
#include "core/common/result.h"

namespace corvena::io {

struct ExportFile {
  std::string name;
  std::string type;  // MIME type
  std::string content;
};

struct ExportInput {
  std::vector<Wallet> wallets;   // the selected wallets, in list order
  std::vector<Transaction> txs;  // at least every transaction of those wallets
  std::string language = "es";   // "es" or "en": the spreadsheet files' headers and kinds
  std::string today;             // YYYY-MM-DD
};

// Formats: "corvena", "transacciones", "yahoo", "quicken", and the quick exports of one
// wallet "yahoo-cartera" and "fondario-cartera". Errors carry the dialog's texts.
Result<std::vector<ExportFile>> exportFiles(std::string_view format, const ExportInput& input);

// A spreadsheet text cell: quoted when it holds a double quote, a comma or a line break (inner
// quotes doubled).
std::string csvCell(std::string_view text);
// A text cell of a file meant for spreadsheets: a leading "=", "+", "-", "@", tab or carriage
// return is preceded by "'" so that the cell is never read as a formula, then quoted as above.
std::string spreadsheetCell(std::string_view text);

}  // namespace corvena::io
