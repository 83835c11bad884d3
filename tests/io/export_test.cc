// The export formats byte for byte over a small portfolio, the file names and the "no file"
// rules, and read-back of the Yahoo and QIF files by their importers.
#include "core/io/export.h"

#include <gtest/gtest.h>

#include "core/io/formats.h"

namespace corvena::io {
namespace {

// Builds a small portfolio in memory, runs it through exportFiles under each format name and
// compares the resulting text with literals. The helpers fill wallets and transactions,
// portfolio() joins them into one input, and only() unwraps a result that must hold a single file.
// Three of the tests then pass the exported text to the matching reader, so a change in a writer
// can fail either on the literal or on the read-back. The last two tests cover inputs that yield
// an error or fewer files than wallets, and the quoting of single cells.
Wallet wallet(const std::string& id, const std::string& name) {
  Wallet w;
  w.id = id;
  w.name = name;
  w.currency = "USD";
  w.color = "#111111";
  w.iconType = "acciones";
  return w;
}

// The total is passed in, not worked out here, so it has to agree with the other figures by hand:
// a purchase of 10 at 10 with commission 2 is 102, and a sale of 4 at 12 with commission 1 is 47.
Transaction tx(const std::string& wallet, const std::string& date, const std::string& type, const std::string& ticker,
               double qty, double price, double commission, double total, std::optional<std::string> notes = {}) {
  Transaction t;
  t.walletId = wallet;
  t.date = date;
  t.type = type;
  t.ticker = ticker;
  t.qty = qty;
  t.price = price;
  t.commission = commission;
  t.total = total;
  t.notes = std::move(notes);
  return t;
}

// The sale of March stands first although it is the latest, so the expected texts also prove
// sorting by date. The transaction of wallet "b" has no wallet in the input and must stay out of
// the exports. The double space in the name becomes one underscore in file names but survives in
// the contents.
ExportInput portfolio() {
  ExportInput in;
  in.wallets = {wallet("a", "Mi cartera  USA")};
  in.today = "2024-06-15";
  in.txs = {tx("a", "2024-03-01", "Venta", "ACME", 4, 12, 1, 47, "dijo \"vende\", y vendí"),
            tx("a", "2024-01-10", "Compra", "ACME", 10, 10, 2, 102),
            tx("a", "2024-02-01", "Dividendo", "ACME", 0, 0, 0, 12.5, "=HYPERLINK(\"x\")"),
            tx("a", "2024-02-15", "Split", "ACME", 2, 0, 0, 0),
            tx("a", "2024-02-20", "Traspaso salida", "ACME", 1, 10, 0, 10),
            tx("b", "2024-01-01", "Compra", "OTHER", 1, 1, 0, 1)};
  return in;
}

// Returns a copy because callers pass a temporary result, which is gone once the calling statement
// ends.
ExportFile only(const Result<std::vector<ExportFile>>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
  EXPECT_EQ(r->size(), 1u);
  return r->front();
}

TEST(ExportTest, YahooCsv) {
  const ExportFile f = only(exportFiles("yahoo", portfolio()));
  EXPECT_EQ(f.name, "Mi_cartera_USA-yahoo.csv");
  EXPECT_EQ(f.type, "text/csv;charset=utf-8;");
  // Just the purchase and the sale get a row: the dividend, the split and the outgoing transfer
  // are left out. Dates lose their hyphens, and the last row ends without a line break.
  EXPECT_EQ(f.content,
            "Symbol,Current Price,Date,Time,Change,Open,High,Low,Volume,Trade Date,Purchase Price,Quantity,Commission,"
            "High Limit,Low Limit,Comment,Transaction Type\n"
            "ACME,,,,,,,,,20240110,10,10,2,,,,BUY\n"
            "ACME,,,,,,,,,20240301,12,4,1,,,,SELL");
  YahooFile back = readYahooCsv(f.content);
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_EQ(back.rows[1].type, "Venta");
}

TEST(ExportTest, Qif) {
  const ExportFile f = only(exportFiles("quicken", portfolio()));
  EXPECT_EQ(f.name, "Mi_cartera_USA.qif");
  EXPECT_EQ(f.type, "application/qif");
  // A split factor is written times ten, so 2 becomes Q20 and must read back as 2. The O line
  // appears only where there is a commission, and the outgoing transfer has no record.
  EXPECT_EQ(f.content,
            "!Type:Invst\n"
            "D10/01/2024\nNBuy\nYACME\nI10\nQ10\nT102\nO2\n^\n"
            "D01/02/2024\nNDiv\nYACME\nT12.5\n^\n"
            "D15/02/2024\nNStkSplit\nYACME\nQ20\n^\n"
            "D01/03/2024\nNSell\nYACME\nI12\nQ4\nT47\nO1\n^");
  QifFile back = readQif(f.content);
  ASSERT_EQ(back.transactions.size(), 4u);
  EXPECT_EQ(back.transactions[2].type, "Split");
  EXPECT_DOUBLE_EQ(back.transactions[2].qty, 2);
  EXPECT_DOUBLE_EQ(back.transactions[3].total, 47);
}

TEST(ExportTest, TransactionsCsvQuotesAndDefusesFormulas) {
  ExportInput in = portfolio();
  in.language = "en";
  const ExportFile f = only(exportFiles("transacciones", in));
  EXPECT_EQ(f.name, "Mi_cartera_USA-transacciones.csv");
  // English changes the headings and the types, not the notes. The note that starts with "=" gets
  // an apostrophe so that a spreadsheet takes it as text, and its inner quotes are doubled.
  EXPECT_EQ(f.content,
            "\xEF\xBB\xBFWallet,Date,Type,Asset,Quantity,Price,Fee,Withholding,Total,Notes\n"
            "Mi cartera  USA,2024-01-10,Buy,ACME,10,10,2,0,102,\n"
            "Mi cartera  USA,2024-02-01,Dividend,ACME,0,0,0,0,12.5,\"'=HYPERLINK(\"\"x\"\")\"\n"
            "Mi cartera  USA,2024-02-15,Split,ACME,2,0,0,0,0,\n"
            "Mi cartera  USA,2024-02-20,Transfer out,ACME,1,10,0,0,10,\n"
            "Mi cartera  USA,2024-03-01,Sale,ACME,4,12,1,0,47,\"dijo \"\"vende\"\", y vendí\"");
  const ExportFile quick = only(exportFiles("fondario-cartera", portfolio()));
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit
  // after it: joined to "Fecha", it would swallow "Fec". This format has no wallet or withholding
  // column and quotes even empty notes.
  EXPECT_EQ(quick.content,
            "\xEF\xBB\xBF"
            "Fecha,Tipo,Activo,Cantidad,Precio,Comisión,Total,Notas\n"
            "2024-01-10,Compra,ACME,10,10,2,102,\"\"\n"
            "2024-02-01,Dividendo,ACME,0,0,0,12.5,\"'=HYPERLINK(\"\"x\"\")\"\n"
            "2024-02-15,Split,ACME,2,0,0,0,\"\"\n"
            "2024-02-20,Traspaso salida,ACME,1,10,0,10,\"\"\n"
            "2024-03-01,Venta,ACME,4,12,1,47,\"dijo \"\"vende\"\", y vendí\"");
}

TEST(ExportTest, OwnJsonReadsBackAsItWasWritten) {
  ExportInput in = portfolio();
  in.wallets.push_back(wallet("b", "Otra"));
  // Index 1 is the purchase of 2024-01-10, which sorting moves to the front, so the withholding is
  // expected below in transactions[0].
  in.txs[1].withholding = 0.5;
  const ExportFile f = only(exportFiles("corvena", in));
  EXPECT_EQ(f.name, "carteras.corvena.json");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(f.content.rfind("{\n  \"corvena\": 1,\n  \"exportedAt\": \"2024-06-15\",\n", 0), 0u) << f.content;
  Result<OwnFile> back = readOwnFile(f.content);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->wallets.size(), 2u);
  EXPECT_EQ(back->wallets[0].name, "Mi cartera  USA");
  EXPECT_EQ(back->wallets[0].currency, "USD");
  ASSERT_EQ(back->wallets[0].transactions.size(), 5u);
  const Transaction& first = back->wallets[0].transactions[0];
  EXPECT_EQ(first.date, "2024-01-10");
  EXPECT_DOUBLE_EQ(first.total, 102);
  EXPECT_EQ(first.withholding, 0.5);
  EXPECT_EQ(back->wallets[0].transactions[4].notes, "dijo \"vende\", y vendí");
  EXPECT_EQ(back->wallets[1].transactions.size(), 1u);
}

TEST(ExportTest, NoFileRules) {
  ExportInput in;
  in.today = "2024-06-15";
  EXPECT_EQ(exportFiles("corvena", in).message(), "No hay carteras que exportar");
  in.wallets = {wallet("a", "Solo traspasos"), wallet("b", "Dividendos")};
  // Wallet "a" holds nothing but a transfer, which neither Yahoo nor QIF carries. Wallet "b" adds
  // a dividend, which QIF carries and Yahoo does not, so the same input fails in one format and
  // gives one file in the other.
  in.txs = {tx("a", "2024-01-01", "Traspaso entrada", "X", 1, 1, 0, 1),
            tx("b", "2024-01-01", "Dividendo", "X", 0, 0, 0, 3),
            tx("b", "2024-01-02", "Traspaso salida", "X", 1, 1, 0, 1)};
  EXPECT_EQ(exportFiles("yahoo", in).message(),
            "Ninguna de esas carteras tiene transacciones que este formato sepa llevar");
  Result<std::vector<ExportFile>> qif = exportFiles("quicken", in);
  ASSERT_TRUE(qif.ok());
  ASSERT_EQ(qif->size(), 1u);  // only the wallet with a dividend
  EXPECT_EQ(qif->front().name, "Dividendos.qif");
  EXPECT_EQ(exportFiles("pdf", in).message(), "Formato de exportación desconocido");
}

TEST(ExportTest, CellQuoting) {
  // The apostrophe goes in before the quoting, so "=1,2" ends up with it inside the quotes.
  const std::pair<const char*, const char*> cases[] = {{"plain", "plain"},
                                                       {"a,b", "\"a,b\""},
                                                       {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                                       {"two\nlines", "\"two\nlines\""},
                                                       {"-1", "'-1"},
                                                       {"+x", "'+x"},
                                                       {"@SUM(A1)", "'@SUM(A1)"},
                                                       {"\tx", "'\tx"},
                                                       {"=1,2", "\"'=1,2\""},
                                                       {"", ""}};
  for (const auto& [text, cell] : cases) EXPECT_EQ(spreadsheetCell(text), cell) << text;
  // csvCell adds no apostrophe, so a negative number stays a number.
  EXPECT_EQ(csvCell("-1"), "-1");
}

}  // namespace
}  // namespace corvena::io
