// Reading any broker CSV: decoding, format checks, header detection, the column guess, the
// number, date and type-word rules, the row mapping and the detected assets.
#include "core/io/custom_csv.h"

#include <gtest/gtest.h>

#include "core/io/formats.h"

namespace corvena::io {
namespace {

using namespace std::string_literals;

TEST(ReadImportFileTest, DecodesByMarkThenStrictUtf8ThenWindows1252) {
  // The s suffix keeps the NUL bytes, and the literal is split after the mark because the F would
  // otherwise be read as part of the hex escape. The mark itself is not in the result.
  EXPECT_EQ(readImportFile("\xFF\xFE"
                           "F\0e\0c\0h\0a\0\xF3\0"s),
            "Fechaó");
  EXPECT_EQ(readImportFile("\xFE\xFF\0F\0\xF3"s), "Fó");
  EXPECT_EQ(readImportFile("\xEF\xBB\xBF"
                           "Acci\xC3\xB3n"),
            "Acción");
  // F3 followed by n is not valid UTF-8, so the whole text is read as Windows-1252, where F3 is ó
  // and 80 is €.
  EXPECT_EQ(readImportFile("Acci\xF3n \x80"), "Acción €");  // not UTF-8: Windows-1252
  EXPECT_EQ(readImportFile("\xC3"), "Ã");                   // a truncated sequence is not UTF-8
  EXPECT_EQ(readImportFile("\xFF\xFE"
                           "A"s),
            "\xEF\xBF\xBD");  // odd UTF-16 byte: replacement
}

TEST(ReadImportFileTest, Base64) {
  // A line break inside the data is skipped. Bad input gives no value, which keeps it apart from
  // the empty input below, whose result is an empty string.
  EXPECT_EQ(decodeBase64("SG9s\nYQ=="), "Hola");
  EXPECT_EQ(decodeBase64("SG9sYS4="), "Hola.");
  EXPECT_EQ(decodeBase64(""), "");
  // Five characters leave one over, and its 6 bits cannot fill a byte. The next two fail on
  // padding in the middle and on a character outside the alphabet.
  EXPECT_EQ(decodeBase64("SG9sY"), std::nullopt);
  EXPECT_EQ(decodeBase64("SG=sYQ=="), std::nullopt);
  EXPECT_EQ(decodeBase64("SG9s*Q=="), std::nullopt);
}

TEST(CheckChosenFormatTest, Reasons) {
  // No value means the text fits the format; otherwise the result is the message for the user.
  // Leading white space does not count against a file, nor does letter case in the QIF header.
  EXPECT_EQ(checkChosenFormat("corvena", " {\"corvena\": 1}"), std::nullopt);
  EXPECT_EQ(checkChosenFormat("corvena", "[]"), "Se requiere un archivo JSON de Corvena con el campo «corvena».");
  EXPECT_EQ(checkChosenFormat("quicken", "\n!type:INVST"), std::nullopt);
  EXPECT_EQ(checkChosenFormat("quicken", "!Type:Bank"),
            "Se requiere un archivo QIF de inversiones que empiece por «!Type:Invst».");
  // Passes without any of the trade columns, because Date, Open and Close are accepted as a header
  // of their own. A header with Symbol must have the other trade columns too, and the message
  // names the missing ones.
  EXPECT_EQ(checkChosenFormat("yahoo", "Date,Open,Close\n"), std::nullopt);
  EXPECT_EQ(checkChosenFormat("yahoo", "symbol,trade date,purchase price,quantity\n"), std::nullopt);
  EXPECT_EQ(checkChosenFormat("yahoo", "Symbol,Quantity\n"), "Faltan columnas: Trade Date, Purchase Price.");
  EXPECT_EQ(checkChosenFormat("custom", "anything"), std::nullopt);
}

TEST(ParseCustomCsvTest, FindsTheHeaderBelowTitleLines) {
  // The first two lines have text in one cell at most, so the header is the fourth line. The
  // semicolon inside the quoted product name must not split the cell.
  std::optional<CustomFile> f = parseCustomCsv(
      "Extracto de movimientos\nCuenta 1234;;\n\nFecha;Producto;Cantidad;Precio\n15/03/2024;\"Acme; "
      "Inc\";10;5,5\n;;;\n");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->sep, ';');
  EXPECT_EQ(f->headers, (std::vector<std::string>{"Fecha", "Producto", "Cantidad", "Precio"}));
  ASSERT_EQ(f->rows.size(), 1u);  // the row of empty cells is dropped
  EXPECT_EQ(f->rows[0][1], "Acme; Inc");
  // One line of text cannot give both a header and a row, and in the next case the only row is
  // empty; without rows there is no file.
  EXPECT_FALSE(parseCustomCsv("solo una línea\n\n").has_value());
  EXPECT_FALSE(parseCustomCsv("Fecha,Cantidad\n,\n").has_value());
}

TEST(ParseCustomCsvTest, QuotedCells) {
  // Spaces around a cell are dropped, a doubled quote inside quotes becomes one, and an empty
  // quoted cell still counts as a cell.
  EXPECT_EQ(splitQuoted(R"( "a ""b"" c" , d,"",e)", ','), (std::vector<std::string>{"a \"b\" c", "d", "", "e"}));
  // Without a closing quote the cell runs to the end of the text, commas included, instead of
  // failing.
  EXPECT_EQ(splitQuoted("\"open, never closed", ','), (std::vector<std::string>{"open, never closed"}));
}

TEST(GuessColumnsTest, SpanishHeaderLine) {
  std::vector<std::string> headers = {"Fecha operación", "Valor",        "ISIN",    "Títulos",
                                      "Precio",          "Importe neto", "Comisión"};
  // No rows are given, so the header names alone must decide. Each field maps to a column index
  // counted from zero.
  Columns c = guessColumns(headers, {});
  EXPECT_EQ(c, (Columns{{Field::kDate, 0},
                        {Field::kTicker, 1},
                        {Field::kIsin, 2},
                        {Field::kQty, 3},
                        {Field::kPrice, 4},
                        {Field::kAmount, 5},
                        {Field::kCommission, 6}}));
}

TEST(GuessColumnsTest, IsinAndDateColumnsByTheirValues) {
  std::vector<std::string> headers = {"A", "B", "Shares", "Price"};
  // The names A and B say nothing, so their values decide: dates in the first and ISINs in the
  // second, in either letter case. The empty cells of the last row do not spoil the guess.
  std::vector<std::vector<std::string>> rows = {
      {"15 Mar 2024", "es0113900j37", "1", "2"}, {"16 Mar 2024", "US0378331005", "1", "2"}, {"", "", "1", "2"}};
  Columns c = guessColumns(headers, rows);
  EXPECT_EQ(c.at(Field::kIsin), 1u);
  EXPECT_EQ(c.at(Field::kDate), 0u);
  // A column taken as the ISIN is not offered as the ticker as well; the field is left out of the
  // map.
  EXPECT_EQ(c.count(Field::kTicker), 0u);
}

TEST(ReadNumberTest, Table) {
  // The second member is the column's decimal sign, if known. Without it, the later of two
  // different signs is the decimal one, and a single sign followed by three digits groups
  // thousands: 1.500 is 1500 but 12.5 stays 12.5. With '.' given, the comma in 1,5 is dropped,
  // which leaves 15. Text that is not a number, or too large like 1e999, reads as 0.
  const std::tuple<const char*, std::optional<char>, double> cases[] = {{"1.234,56", std::nullopt, 1234.56},
                                                                        {"1,234.56", std::nullopt, 1234.56},
                                                                        {"1.500", std::nullopt, 1500},
                                                                        {"1,500", std::nullopt, 1500},
                                                                        {"12,5", std::nullopt, 12.5},
                                                                        {"12.5", std::nullopt, 12.5},
                                                                        {"1.500", ',', 1.5 * 1000},
                                                                        {"1.500", '.', 1.5},
                                                                        {"1,5", '.', 15},
                                                                        {"€ -1.234,5", std::nullopt, -1234.5},
                                                                        {"1.5e3", std::nullopt, 1500},
                                                                        {"", std::nullopt, 0},
                                                                        {"abc", std::nullopt, 0},
                                                                        {"2024-01-01", std::nullopt, 0},
                                                                        {"1e999", std::nullopt, 0}};
  for (const auto& [text, dec, value] : cases) EXPECT_DOUBLE_EQ(readNumber(text, dec), value) << text;
}

TEST(ColumnDecimalTest, DecisiveValuesAndTheFallback) {
  // 1.500 could be either, but 12,5 has one digit after the comma, so the comma is the decimal
  // sign for the whole column.
  EXPECT_EQ(columnDecimal({"1.500", "12,5"}, ','), ',');
  EXPECT_EQ(columnDecimal({"1.234,5"}, ','), ',');
  // A group of thousands does not start with a lone zero, so the dot must be the decimal sign
  // here.
  EXPECT_EQ(columnDecimal({"0.500"}, ','), '.');
  // Both values fit either reading, so the column stays undecided. In the next case the file's
  // semicolon separator tips the balance to a decimal comma.
  EXPECT_EQ(columnDecimal({"1.500", "2.000"}, ','), std::nullopt);
  EXPECT_EQ(columnDecimal({"1.500", "7"}, ';'), ',');
}

TEST(ReadDateTest, Table) {
  // The flag says that the month comes first in dates such as 03/04/2024; 04/25/2024 overrides it
  // because 25 cannot be a month. Plain digits are told apart by their size: eight form a date,
  // 45366 counts days from 30 December 1899, and the longest are seconds or milliseconds since
  // 1970. Impossible days such as 31/02 give no value. A letter right after the year is tolerated,
  // a fifth digit is not.
  const std::tuple<const char*, bool, std::optional<std::string>> cases[] = {{"2024-03-15", false, "20240315"},
                                                                             {"2024/3/5 10:00", false, "20240305"},
                                                                             {"20240315", false, "20240315"},
                                                                             {"15032024", false, "20240315"},
                                                                             {"45366", false, "20240315"},
                                                                             {"1710460800", false, "20240315"},
                                                                             {"1710460800000", false, "20240315"},
                                                                             {"15 de marzo de 2024", false, "20240315"},
                                                                             {"15-Mar-24", false, "20240315"},
                                                                             {"Mar 15, 2024", false, "20240315"},
                                                                             {"03/04/2024", false, "20240403"},
                                                                             {"03/04/2024", true, "20240304"},
                                                                             {"04/25/2024", false, "20240425"},
                                                                             {"15.03.24", false, "20240315"},
                                                                             {"31/02/2024", false, std::nullopt},
                                                                             {"1899-12-31", false, std::nullopt},
                                                                             {"15 de foo de 2024", false, std::nullopt},
                                                                             {"1/2/2024x", false, "20240201"},
                                                                             {"1/2/20245", false, std::nullopt},
                                                                             {"", false, std::nullopt}};
  for (const auto& [text, monthFirst, expected] : cases) EXPECT_EQ(readDate(text, monthFirst), expected) << text;
  // One value above 12 settles the order for the whole column: 25 in first place means day first,
  // 25 in second place means month first.
  EXPECT_FALSE(isMonthFirst({"03/04/2024", "25/04/2024"}));
  EXPECT_TRUE(isMonthFirst({"04/03/2024", "04/25/2024"}));
}

TEST(ClassifyMovementTest, Table) {
  // OTHER is a known movement that is not a trade, while no value means the word is unknown;
  // mapRows counts the two under different reasons. A reinvested dividend is a purchase, so the
  // mention of a dividend must not decide first. Traspaso alone gives no direction and stays
  // unknown.
  const std::pair<const char*, std::optional<std::string>> cases[] = {{"Compra", "BUY"},
                                                                      {"b", "BUY"},
                                                                      {"Reinversión dividendo", "BUY"},
                                                                      {"V", "SELL"},
                                                                      {"Venta", "SELL"},
                                                                      {"Reembolso", "SELL"},
                                                                      {"Traspaso entrada", "TRANSFER_IN"},
                                                                      {"TRANSFER_OUT", "TRANSFER_OUT"},
                                                                      {"ShrsIn", "TRANSFER_IN"},
                                                                      {"Traspaso", std::nullopt},
                                                                      {"Dividendo", "OTHER"},
                                                                      {"Fee", "OTHER"},
                                                                      {"Suscripción", "BUY"},
                                                                      {"Salida", "SELL"},
                                                                      {"Ajuste", std::nullopt},
                                                                      {"  SELL  ", "SELL"}};
  for (const auto& [text, kind] : cases) EXPECT_EQ(classifyMovement(text), kind) << text;
}

CustomFile file(char sep, std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  return CustomFile{"f.csv", sep, std::move(headers), std::move(rows)};
}

TEST(MapRowsTest, ThousandsVoteOfAnAmbiguousQuantityColumn) {
  // The quantities alone are ambiguous, as in the undecided column above. The amounts settle it:
  // 1500 × 10 is 15000, while 1.5 × 10 would be 15.
  CustomFile f = file(',', {"Date", "Symbol", "Quantity", "Price", "Amount"},
                      {{"2024-01-02", "ACME", "1.500", "10", "15000"}, {"2024-01-03", "ACME", "2.000", "10", "20000"}});
  MappedRows m = mapRows(f, guessColumns(f.headers, f.rows));
  ASSERT_EQ(m.rows.size(), 2u);
  EXPECT_DOUBLE_EQ(m.rows[0].qty, 1500);
  EXPECT_DOUBLE_EQ(m.rows[1].qty, 2000);
  EXPECT_DOUBLE_EQ(m.rows[0].price, 10);
}

TEST(MapRowsTest, SalesCorrectionsAndSkips) {
  // Five rows are kept and six are skipped, each of those for a different reason. Indexes into
  // m.rows count only the kept ones, so m.rows[3] is the incoming transfer, the tenth row here.
  CustomFile f = file(',', {"Fecha", "Activo", "Cantidad", "Precio", "Importe", "Comisión", "Tipo", "Estado"},
                      {{"03/04/2024", "ACME", "-10", "", "1000", "", "", ""},
                       {"25/04/2024", "ACME", "10", "50", "1000", "", "Compra", ""},
                       {"26/04/2024", "ACME", "10", "99", "1000", "", "Compra", ""},
                       {"27/04/2024", "ACME", "10", "50", "1000", "", "Compra", "Cancelada"},
                       {"28/04/2024", "ACME", "10", "50", "1000", "", "Dividendo", ""},
                       {"29/04/2024", "ACME", "10", "50", "1000", "", "Ajuste", ""},
                       {"nunca", "ACME", "10", "50", "1000", "", "", ""},
                       {"30/04/2024", "***", "10", "50", "1000", "", "", ""},
                       {"30/04/2024", "ACME", "", "", "1000", "", "", ""},
                       {"30/04/2024", "ACME", "4", "", "", "1", "Traspaso entrada", ""},
                       {"30/04/2024", "ACME", "2", "", "101", "1", "Venta", ""}});
  MappedRows m = mapRows(f, guessColumns(f.headers, f.rows));
  ASSERT_EQ(m.rows.size(), 5u);
  EXPECT_EQ(m.rows[0].type, "SELL");  // negative quantity without a type
  // 03/04 alone could be either order; the later 25/04 makes the whole column day first.
  EXPECT_EQ(m.rows[0].date, "20240403");
  EXPECT_DOUBLE_EQ(m.rows[0].qty, 10);
  // The price cell is empty, so the price is the amount divided by the quantity without its sign:
  // 1000 / 10.
  EXPECT_DOUBLE_EQ(m.rows[0].price, 100);
  EXPECT_DOUBLE_EQ(m.rows[1].price, 100);  // 50 is more than 2 % off 1000 / 10
  EXPECT_DOUBLE_EQ(m.rows[2].price, 99);   // within 2 %
  // A transfer is kept although it has neither price nor amount; the purchase row just before it,
  // without quantity and price, is skipped for its figures.
  EXPECT_EQ(m.rows[3].type, "TRANSFER_IN");
  EXPECT_DOUBLE_EQ(m.rows[3].commission, 1);
  // The amount of a sale is what was received after the commission: (101 + 1) / 2 = 51.
  EXPECT_DOUBLE_EQ(m.rows[4].price, 51);  // a sale's gross adds the commission
  EXPECT_EQ(m.skipped,
            (std::map<std::string, int>{
                {"notExecuted", 1}, {"notTrade", 1}, {"unknownType", 1}, {"date", 1}, {"asset", 1}, {"figures", 1}}));
}

TEST(MapRowsTest, ProductBeyondTheBoundIsSkipped) {
  // Each figure is within the bound of stored figures; quantity × price is not.
  CustomFile f = file(',', {"Date", "Asset", "Quantity", "Price", "Type"},
                      {{"2024-01-02", "ACME", "1", "10", "Compra"},
                       {"2024-01-03", "ACME", "10000000000000", "10000000000000", "Compra"},
                       {"2024-01-04", "ACME", "10000000000000", "10000000000000", "Traspaso entrada"}});
  MappedRows m =
      mapRows(f, {{Field::kDate, 0}, {Field::kTicker, 1}, {Field::kQty, 2}, {Field::kPrice, 3}, {Field::kType, 4}});
  // Both large rows multiply to 10^26. The limit holds for the transfer too, although a transfer
  // needs no price.
  ASSERT_EQ(m.rows.size(), 1u);
  EXPECT_EQ(m.rows[0].date, "20240102");
  EXPECT_EQ(m.skipped, (std::map<std::string, int>{{"figures", 2}}));
}

TEST(MapRowsTest, NeedsDateAssetAndTwoFigures) {
  CustomFile f = file(',', {"Date", "ISIN", "Quantity", "Notes"}, {{"2024-01-02", "US0378331005", "1", ""}});
  // Of quantity, price and amount only the quantity is mapped, and one figure is not enough to
  // work out the others, so no row is read.
  EXPECT_TRUE(mapRows(f, {{Field::kDate, 0}, {Field::kIsin, 1}, {Field::kQty, 2}}).rows.empty());
  // An ISIN alone names the asset; a type column of words none of which is recognised is ignored.
  f.headers.push_back("Amount");
  // If the type column were used, "hola" would skip the row as an unknown type. With the column
  // ignored, the sign of -2 makes it a sale, and the price is 10 / 2.
  f.rows[0] = {"2024-01-02", "us0378331005", "-2", "hola", "10"};
  MappedRows m =
      mapRows(f, {{Field::kDate, 0}, {Field::kIsin, 1}, {Field::kQty, 2}, {Field::kType, 3}, {Field::kAmount, 4}});
  ASSERT_EQ(m.rows.size(), 1u);
  // Without a ticker column the ISIN takes its place, in upper case like the isin field itself.
  EXPECT_EQ(m.rows[0].ticker, "US0378331005");
  EXPECT_EQ(m.rows[0].isin, "US0378331005");
  EXPECT_EQ(m.rows[0].type, "SELL");
  EXPECT_DOUBLE_EQ(m.rows[0].price, 5);
}

TEST(TradeCsvTest, ReadsBackAsAYahooFile) {
  std::vector<TradeLine> rows = {{"ACME", "Acme", "", "20240102", 1500, 10.25, 1, "BUY"},
                                 {"ACME", "Acme", "", "20240103", 0.5, 12, 0, "SELL"}};
  std::string csv = toTradeCsv(rows);
  // Price comes before quantity here, the reverse of their order in TradeLine. Numbers use a
  // decimal point and no trailing zeros, and there is no line break after the last row.
  EXPECT_EQ(csv,
            "Symbol,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\n"
            "ACME,20240102,10.25,1500,1,BUY\nACME,20240103,12,0.5,0,SELL");
  EXPECT_EQ(detectFormat(csv), Format::kWallet);
  YahooFile y = readYahooCsv(csv);
  ASSERT_EQ(y.rows.size(), 2u);
  // SELL is written, but the reader gives the type back as the Spanish word, so the two sides do
  // not use the same names.
  EXPECT_EQ(y.rows[1].type, "Venta");
  EXPECT_DOUBLE_EQ(y.rows[1].qty, 0.5);
}

TEST(DetectAssetsTest, GroupsSuggestsAndAverages) {
  std::vector<AssetTx> txs =
      tradeAssetTxs({{"ACME", "ACME", "", "20240105", 10, 10, 0, "SELL"},
                     {"ACME", "ACME", "US0000000001", "20240101", 20, 10, 2, "BUY"},
                     {"VANGUARD-GLOBAL", "Vanguard Global", "IE00B03HD191", "20240102", 3, 100, 0, "BUY"}});
  std::vector<DetectedAsset> assets = detectAssets(txs);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].id, "ACME");
  EXPECT_EQ(assets[0].suggestion, "ACME");
  EXPECT_EQ(assets[0].isin, "US0000000001");
  EXPECT_EQ(assets[0].color, "#0078D4");
  EXPECT_DOUBLE_EQ(assets[0].qty, 10);
  // The purchase costs 20 × 10 + 2 = 202 and the sale takes off the 100 it brought in.
  EXPECT_DOUBLE_EQ(assets[0].cost, 202 - 100);
  // The average is the remaining cost over the remaining quantity, 102 / 10, not the 10.1 paid per
  // unit.
  EXPECT_DOUBLE_EQ(*assets[0].avg, 10.2);
  EXPECT_EQ(assets[1].suggestion, "");  // a name is not a code
  EXPECT_EQ(assets[1].color, "#F7931A");

  std::vector<DetectedAsset> qif =
      detectAssets(qifAssetTxs("!Type:Invst\nD1/2/24\nNBuy\nYacme\nQ1.500\nI2\n^\nD1/3/"
                               "24\nNStkSplit\nYacme\nQ20\n^\nD1/4/24\nNDiv\nYacme\nT5\n^\n"));
  ASSERT_EQ(qif.size(), 1u);
  EXPECT_EQ(qif[0].name, "acme");
  EXPECT_EQ(qif[0].suggestion, "ACME");  // the name upper-cased is the ticker and looks like a code
  EXPECT_DOUBLE_EQ(qif[0].qty, 3000);    // 1.500 read as thousands, then split 2
  EXPECT_EQ(qif[0].txs.size(), 3u);
}

}  // namespace
}  // namespace corvena::io
