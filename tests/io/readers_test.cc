// The four readers of the upload route and format detection, over small files, broken ones
// among them: truncated, hostile numbers, wrong shapes.
#include <gtest/gtest.h>

#include "core/io/formats.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

// Feeds literal texts to format detection and to each reader, then checks what was kept and why
// the rest was dropped. The QIF, Yahoo and own-format readers return the good entries together
// with a list of issues, which the tests compare by position, so the order of the bad entries in a
// text matters. The price reader returns just its rows and drops bad ones without a reason. The
// own-format reader can also refuse a whole file with a message. The text helpers for dates,
// numbers and tickers are tested directly as well.
struct DetectCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits,
  // as GoogleTest requires.
  const char* name;
  const char* text;
  Format format;
};

// Has no state of its own; it exists to give TEST_P its parameter.
class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, PicksTheFormat) { EXPECT_EQ(detectFormat(GetParam().text), GetParam().format); }

// Prices is the fallback: a brace without the "corvena" key, and even an empty text, end there.
// Either the trade date or the transaction type heading is enough for Yahoo, whatever the case or
// separator.
INSTANTIATE_TEST_SUITE_P(Texts, DetectTest,
                         ::testing::Values(DetectCase{"OwnAfterSpace", "  \n{\"corvena\": 1}", Format::kCorvena},
                                           DetectCase{"BraceWithoutKey", "{\"wallets\": []}", Format::kPrices},
                                           DetectCase{"QifAnyCase", "\n!TYPE:Invst\n", Format::kQif},
                                           DetectCase{"YahooByTradeDate", "Symbol,Trade Date\nX,20240101",
                                                      Format::kWallet},
                                           DetectCase{"YahooByTransactionType", "a;TRANSACTION TYPE", Format::kWallet},
                                           DetectCase{"PricesOtherwise", "Date,Close\n2024-01-01,5", Format::kPrices},
                                           DetectCase{"Empty", "", Format::kPrices}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- QIF ----

TEST(QifTest, BuyWithoutPriceLineTakesTotalOverQuantity) {
  QifFile f = readQif("!Type:Invst\nD1/15'24\nNBuy\nYACME\nQ10\nT1005\nO5\n^\n");
  ASSERT_EQ(f.transactions.size(), 1u);
  const Transaction& t = f.transactions[0];
  EXPECT_EQ(t.date, "2024-01-15");
  EXPECT_EQ(t.type, "Compra");
  EXPECT_EQ(t.ticker, "ACME");
  EXPECT_DOUBLE_EQ(t.qty, 10);
  EXPECT_DOUBLE_EQ(t.price, 100.5);
  EXPECT_DOUBLE_EQ(t.commission, 5);
  EXPECT_DOUBLE_EQ(t.total, 1010);
}

TEST(QifTest, ActionsFiguresAndUnterminatedLastRecord) {
  // Eight records, four of them good. The split quantity is divided by ten, 30 to 3. The !Option
  // line does not end the investment section, and the last record counts although no ^ closes it.
  QifFile f = readQif(
      "!type:invst\r\n"
      "D13/02/2024\r\nNStkSplit\r\nYACME\r\nQ30\r\n^\r\n"
      "D02/13/2024\r\nNDiv\r\nYVanguard Global Stóck\r\nT12,5\r\n^\r\n"
      "D5.3.99\r\nNShrsOut\r\nYACME\r\nQ2\r\nI3\r\n^\r\n"
      "D1/1/24\r\nNMargInt\r\nYACME\r\nT1\r\n^\r\n"
      "NBuy\r\nYACME\r\nQ1\r\nI1\r\n^\r\n"
      "D1/2/24\r\nNSell\r\nYACME\r\nQ0\r\nI1\r\n^\r\n"
      "!Option:AutoSwitch\r\n"
      "D1/3/24\r\nNIntInc\r\nYCASH\r\nT1,234.50");
  ASSERT_EQ(f.transactions.size(), 4u);
  EXPECT_EQ(f.transactions[0].type, "Split");
  EXPECT_DOUBLE_EQ(f.transactions[0].qty, 3);
  EXPECT_EQ(f.transactions[0].date, "2024-02-13");
  EXPECT_EQ(f.transactions[1].ticker, "VANGUARD-GLOBAL-STOCK");
  EXPECT_EQ(f.transactions[1].date, "2024-02-13");  // month first detected
  EXPECT_DOUBLE_EQ(f.transactions[1].total, 12.5);
  EXPECT_EQ(f.transactions[2].type, "Traspaso salida");
  EXPECT_EQ(f.transactions[2].date, "1999-03-05");
  EXPECT_DOUBLE_EQ(f.transactions[2].total, 6);  // no T: quantity × price
  EXPECT_EQ(f.transactions[3].type, "Interés");
  EXPECT_DOUBLE_EQ(f.transactions[3].total, 1234.5);
  // In file order: the margin interest has no known type, the purchase without a D line lacks its
  // date, and the sale has quantity 0.
  ASSERT_EQ(f.issues.size(), 3u);
  EXPECT_EQ(f.issues[0].reason, "unknownType");
  EXPECT_EQ(f.issues[1].reason, "incomplete");
  EXPECT_EQ(f.issues[2].reason, "figures");
}

TEST(QifTest, RefusesOtherAccountTypesAndHostileFigures) {
  EXPECT_TRUE(readQif("!Type:Bank\nD1/1/24\nT5\n^\n").transactions.empty());
  EXPECT_TRUE(readQif("").transactions.empty());
  // A quantity that would overflow the total, a truncated record and NUL bytes.
  using namespace std::string_literals;
  // 1e308 × 1e308 exceeds what a double can hold, so the first record is refused for its figures.
  // The s suffix keeps the whole literal; as a plain C string it would end at the NUL and the last
  // byte would never reach the reader.
  QifFile f = readQif("!Type:Invst\nD1/1/24\nNBuy\nYX\nQ1e308\nI1e308\n^\nD1/1/24\nNBuy\nY\0\xff"s);
  EXPECT_TRUE(f.transactions.empty());
  ASSERT_EQ(f.issues.size(), 2u);
  EXPECT_EQ(f.issues[0].reason, "figures");
}

struct QifDateCase {
  const char* text;
  // Empty means the text must be refused.
  std::optional<std::string> iso;
};

TEST(QifTest, Dates) {
  // A first number above 12 must be the day and a second one above 12 makes the first the month;
  // 13/13 fits neither. Two-digit years turn at 70: 69 is 2069 and 70 is 1970. Days that don't
  // exist, three-digit years and dates that start with the year are refused, and so is an
  // apostrophe between the first two numbers.
  const QifDateCase cases[] = {{"1/15'24", "2024-01-15"},
                               {"13/02/2024", "2024-02-13"},
                               {"02/13/2024", "2024-02-13"},
                               {"31.12.69", "2069-12-31"},
                               {"1-1-70", "1970-01-01"},
                               {"31/02/2024", std::nullopt},
                               {"13/13/2024", std::nullopt},
                               {"1/1/024", std::nullopt},
                               {"2024-01-15", std::nullopt},
                               {"1'1'24", std::nullopt},
                               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(qifDate(c.text), c.iso) << c.text;
}

TEST(QifTest, Numbers) {
  // When both separators appear, the last one marks the decimals. A lone comma followed by exactly
  // three digits groups thousands, so "1,234" is 1234 but "1,2345" is 1.2345. Text that is no
  // number gives 0 instead of an error.
  const std::pair<const char*, double> cases[] = {{"1,234.50", 1234.5}, {"1.234,50", 1234.5},
                                                  {"1,234", 1234},      {"1,234,567", 1234567},
                                                  {"12,5", 12.5},       {"1,2345", 1.2345},
                                                  {"-3", -3},           {"", 0},
                                                  {"abc", 0},           {" 7 ", 7}};
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(qifNumber(text), value) << text;
}

// ---- Yahoo Finance portfolio CSV ----

TEST(YahooCsvTest, RowsKindsAndReasons) {
  // Columns are found by heading, as this file has seven of them and the exporter writes more.
  // With semicolons between cells, a comma can mark decimals, so 150,25 is 150.25. The blank last
  // line gives neither a row nor an issue.
  YahooFile f = readYahooCsv(
      "Symbol;Current Price;Trade Date;Purchase Price;Quantity;Commission;Transaction Type\n"
      "\"aapl\";190,5;20240115;150,25;10;1;BUY\n"
      "msft;;20240116;300;2;;DIVIDEND\n"
      "X;;20240117;;5;;TRANSFER_IN\n"
      "Y;;2024-01-15;10;1;;BUY\n"
      "Z;;20240118;0;1;;BUY\n"
      "W;;20240118;abc;1;;SELL\n"
      "V;;20241399;1;1;;SELL\n"
      "\n");
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(f.rows[0].ticker, "AAPL");
  EXPECT_EQ(f.rows[0].tradeDate, "2024-01-15");
  EXPECT_DOUBLE_EQ(f.rows[0].purchasePrice, 150.25);
  EXPECT_DOUBLE_EQ(f.rows[0].currentPrice, 190.5);
  EXPECT_EQ(f.rows[1].type, "Compra");  // DIVIDEND is not a kind of this format
  // An incoming transfer may come without a price, while the purchase at price 0 below it is
  // refused.
  EXPECT_EQ(f.rows[2].type, "Traspaso entrada");
  ASSERT_EQ(f.issues.size(), 4u);
  EXPECT_EQ(f.issues[0].reason, "incomplete");  // not eight digits
  EXPECT_EQ(f.issues[1].reason, "figures");
  EXPECT_EQ(f.issues[2].reason, "figures");
  EXPECT_EQ(f.issues[3].reason, "incomplete");  // no such day
}

TEST(YahooCsvTest, NoRowsWithoutARequiredColumnOrData) {
  // Purchase Price is missing from the headings, so no row is read at all.
  EXPECT_TRUE(readYahooCsv("Symbol,Trade Date,Quantity\nA,20240101,1\n").rows.empty());
  EXPECT_TRUE(readYahooCsv("Symbol,Trade Date,Purchase Price,Quantity\n\n").rows.empty());
  // Without a type column every row is a purchase; a short row lacks its cells.
  YahooFile f = readYahooCsv("Symbol,Trade Date,Purchase Price,Quantity\nA,20240101,2,3\nB,20240101\n");
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].type, "Compra");
  EXPECT_EQ(f.issues.size(), 1u);
}

// ---- Price CSV ----

TEST(PriceCsvTest, TakesValidRowsSorted) {
  // Five rows fall out: a close of "null", one with an exponent, a date without leading zeros, a
  // negative close and a row too short to have one. The two left come back oldest first, although
  // the file has them the other way round.
  std::vector<PriceRow> rows = readPriceCsv(
      "Date,Open,High,Low,Close,Adj Close,Volume\n"
      "2024-01-03,1,1,1,\"10.5\",\"1010.5\",5\n"
      "2024-01-02,1,1,1,null,1,5\n"
      "2024-01-01,1,1,1,9,0,5\n"
      "2024-01-04,1,1,1,1e3,1,5\n"
      "2024-1-5,1,1,1,3,1,5\n"
      "2024-01-06,1,1,1,-3,1,5\n"
      "2024-01-07,1,1,1\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].date, "2024-01-01");
  EXPECT_FALSE(rows[0].adjClose.has_value());  // zero adjusted close is not stored
  EXPECT_DOUBLE_EQ(rows[1].close, 10.5);
  EXPECT_EQ(rows[1].adjClose, 1010.5);
}

TEST(PriceCsvTest, SemicolonsAndMissingColumns) {
  // "fecha" is not taken for the date column, and without one there are no rows.
  EXPECT_EQ(readPriceCsv("fecha;close\n2024-01-01;1").size(), 0u);
  std::vector<PriceRow> rows =
      readPriceCsv("\"Date\";\"Close\";\"Adj. Close*\"\r\n\"2024-01-01\";\"2,5\";\"1,002.5\"\r\n");
  // "Adj. Close*" still counts as the adjusted close despite its dot and asterisk. In a semicolon
  // file "2,5" is 2.5, while in "1,002.5" the comma groups thousands.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].close, 2.5);
  EXPECT_EQ(rows[0].adjClose, 1002.5);
}

// ---- Own format ----

TEST(OwnFormatTest, ReadingErrors) {
  // Each text gets one step further than the one before: valid JSON, a numeric "corvena", a
  // version that can be read, a list of wallets, and at least one wallet with a name. The version
  // "1" in quotes counts as missing.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"corvena\": 1, ", "El archivo no es un JSON válido"},
      {"{\"corvena\": \"1\"}", "No es un archivo de Corvena (falta el campo «corvena»)"},
      {"{\"corvena\": 2, \"wallets\": []}", "El archivo lo generó una versión más nueva de Corvena"},
      {"{\"corvena\": 1, \"wallets\": {}}", "El archivo no trae carteras"},
      {"{\"corvena\": 1, \"wallets\": [{\"name\": \"  \"}, 5]}", "El archivo no trae ninguna cartera con nombre"},
  };
  for (const auto& [text, message] : cases) {
    Result<OwnFile> f = readOwnFile(text);
    // Stops here on success, since the message is only of use on a failed result.
    ASSERT_FALSE(f.ok()) << text;
    EXPECT_EQ(f.message(), message);
  }
  // Deep nesting is refused as unreadable, not followed.
  std::string deep = "{\"corvena\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(readOwnFile(deep).ok());
}

TEST(OwnFormatTest, TransactionsAndTheirReasons) {
  Result<OwnFile> f = readOwnFile(R"({"corvena": 1, "exportedAt": "2024-01-01", "wallets": [
    {"name": " Bolsa ", "currency": "USD", "cash": "yes", "transactions": [
      {"date": "2024-01-02", "type": "Compra", "ticker": " aapl", "qty": 2, "price": 10, "commission": 1},
      {"date": "2024-01-03", "type": "Dividendo", "ticker": "AAPL", "qty": "x", "total": 4.5, "withholding": 0.5},
      {"date": "2024-01-04", "type": "Venta", "ticker": "AAPL", "qty": 0, "price": 10},
      {"date": "2024-01-04", "type": "Regalo", "ticker": "AAPL", "qty": 1},
      {"date": "2024-02-30", "type": "Compra", "ticker": "AAPL", "qty": 1},
      {"type": "Compra", "ticker": "AAPL", "qty": 1},
      {"date": "2024-01-05", "type": "Compra", "ticker": "AAPL", "qty": 1e300, "price": 1e300},
      7
    ]},
    {"name": "Cripto", "cash": true}
  ]})");
  ASSERT_TRUE(f.ok()) << f.message();
  ASSERT_EQ(f->wallets.size(), 2u);
  const FileWallet& w = f->wallets[0];
  EXPECT_EQ(w.name, "Bolsa");
  EXPECT_EQ(w.currency, "USD");
  // "yes" is not a JSON boolean, so it counts as false. A wallet without a currency gets EUR, as
  // the second one shows.
  EXPECT_FALSE(w.cash);
  EXPECT_TRUE(f->wallets[1].cash);
  EXPECT_EQ(f->wallets[1].currency, "EUR");
  ASSERT_EQ(w.transactions.size(), 2u);
  EXPECT_EQ(w.transactions[0].ticker, "AAPL");
  // 2 × 10 + 1 = 21, as the file gives no total.
  EXPECT_DOUBLE_EQ(w.transactions[0].total, 21);  // recomputed by the total rule
  // A dividend needs no quantity: the unreadable "x" becomes 0 and the row is kept with the total
  // from the file. The sale with quantity 0 is refused.
  EXPECT_DOUBLE_EQ(w.transactions[1].qty, 0);
  EXPECT_DOUBLE_EQ(w.transactions[1].total, 4.5);
  EXPECT_EQ(w.transactions[1].withholding, 0.5);
  std::vector<std::string> reasons;
  for (const ImportIssue& i : f->issues) reasons.push_back(i.reason);
  // One reason for each refused entry, in file order. February 30 and a missing date are both
  // "incomplete", 1e300 × 1e300 overflows and gives "figures", and the bare 7 is "incomplete"
  // because it is not an object.
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"figures", "unknownType", "incomplete", "incomplete", "figures", "incomplete"}));
  EXPECT_EQ(f->issues[0].wallet, "Bolsa");
}

// ---- Helpers ----

TEST(TextTest, TickerFromNameAndNumberText) {
  EXPECT_EQ(tickerFromName(" Vanguard Global Stock "), "VANGUARD-GLOBAL-STOCK");
  // Accents are stripped, and the comma and the space after it turn into a single hyphen, while
  // the dots stay.
  EXPECT_EQ(tickerFromName("Café Ñandú, S.A."), "CAFE-NANDU-S.A.");
  EXPECT_EQ(tickerFromName("^ibex=f"), "^IBEX=F");
  // Nothing usable is left, so callers must be ready for an empty ticker.
  EXPECT_EQ(tickerFromName("***"), "");
  EXPECT_EQ(numberText(100.5), "100.5");
  EXPECT_EQ(numberText(10), "10");
  // Writes as many digits as it takes to read the same double back. The exponent forms below match
  // what JavaScript prints for those numbers.
  EXPECT_EQ(numberText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(numberText(1e21), "1e+21");
  EXPECT_EQ(numberText(1e-7), "1e-7");
  // Beyond the range of a double there is no value, rather than infinity.
  EXPECT_EQ(readDecimal("1e309"), std::nullopt);
  EXPECT_EQ(readDecimal(".5"), 0.5);
  EXPECT_EQ(readDecimal("5."), 5);
  // No decimal comma here, unlike qifNumber, which reads "12,5" as 12.5.
  EXPECT_EQ(readDecimal("1,5"), std::nullopt);
  EXPECT_EQ(readDecimal("+2"), 2);
  EXPECT_EQ(readDecimal("-"), std::nullopt);
}

}  // namespace
}  // namespace corvena::io
