// The device-side half of importing: bytes of a chosen file to text, the check of the chosen
// format, any broker CSV read, its columns guessed and its rows mapped to trades, the trade
// CSV the upload route reads as a Yahoo portfolio file, and the assets a file holds for the
// review. Pure functions; the suggestions that need the price source are added by the route.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace corvena::io {

// ---- Reading the chosen files ----------------------------------------------------------------

// Text of a file's bytes: UTF-16 little- or big-endian after its byte-order mark, otherwise
// strict UTF-8 (a leading byte-order mark dropped), and Windows-1252 when that fails.
std::string readImportFile(std::string_view bytes);
// Standard base64 (white space ignored); nothing for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// The import choices: "corvena", "yahoo", "quicken", "custom". Nothing when the text suits the
// choice, else the reason shown after "Error: formato incorrecto.".
std::optional<std::string> checkChosenFormat(std::string_view choice, std::string_view text);

// ---- Custom CSV ---------------------------------------------------------------------------------

// Mappable fields in table order (also the order of automatic assignment).
enum class Field { kDate, kTicker, kIsin, kQty, kPrice, kAmount, kType, kCommission, kStatus };
inline constexpr Field kFields[] = {Field::kDate,   Field::kTicker, Field::kIsin,       Field::kQty,   Field::kPrice,
                                    Field::kAmount, Field::kType,   Field::kCommission, Field::kStatus};
const char* fieldId(Field field);  // "date", "ticker", … "status"
std::optional<Field> fieldById(std::string_view id);
// Whether a header cell matches the field's header pattern.
bool headerMatches(Field field, std::string_view header);

struct CustomFile {
  std::string name;
  char sep = ',';
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};
// Nothing when fewer than two lines or no data row ("No se pudo leer el archivo").
std::optional<CustomFile> parseCustomCsv(std::string_view text, std::string name = "");
// The cells of one line, quote-aware, each trimmed.
std::vector<std::string> splitQuoted(std::string_view line, char sep);

using Columns = std::map<Field, size_t>;  // field → column index
Columns guessColumns(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// A number as brokers write it; `decimal` is '.' or ',' when known. Unreadable is 0.
double readNumber(std::string_view text, std::optional<char> decimal = std::nullopt);
// The decimal separator a column's values decide, or nothing (each value decides alone).
std::optional<char> columnDecimal(const std::vector<std::string>& values, char sep);
// YYYYMMDD or nothing.
std::optional<std::string> readDate(std::string_view text, bool monthFirst);
// Whether a column of dates is written month first.
bool isMonthFirst(const std::vector<std::string>& values);
// "BUY", "SELL", "TRANSFER_IN", "TRANSFER_OUT", "OTHER", or nothing.
std::optional<std::string> classifyMovement(std::string_view text);

struct TradeLine {
  std::string ticker;
  std::string name;
  std::string isin;
  std::string date;  // YYYYMMDD
  double qty = 0;
  double price = 0;
  double commission = 0;
  std::string type;  // BUY, SELL, TRANSFER_IN, TRANSFER_OUT
};
// Skip reasons: notExecuted, notTrade, unknownType, date, asset, figures.
struct MappedRows {
  std::vector<TradeLine> rows;
  std::map<std::string, int> skipped;
};
MappedRows mapRows(const CustomFile& file, const Columns& columns);
std::string toTradeCsv(const std::vector<TradeLine>& rows);

// ---- Detected assets --------------------------------------------------------------------------

struct AssetTx {
  std::string date;  // YYYY-MM-DD
  std::string type;  // one of the kinds
  std::string ticker;
  std::string name;
  std::string isin;
  double qty = 0;
  double price = 0;
  double total = 0;
};
struct DetectedAsset {
  std::string id;
  std::string name;
  std::string isin;
  std::string color;
  std::string suggestion;
  std::vector<AssetTx> txs;
  double qty = 0;
  double cost = 0;
  std::optional<double> avg;
};
std::vector<DetectedAsset> detectAssets(std::vector<AssetTx> transactions);
// The transactions of a QIF file for the review (numbers read without a known separator).
std::vector<AssetTx> qifAssetTxs(std::string_view text);
// The transactions of mapped trade rows for the review.
std::vector<AssetTx> tradeAssetTxs(const std::vector<TradeLine>& rows);
Json toJson(const DetectedAsset& asset);

}  // namespace corvena::io
