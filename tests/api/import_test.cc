// The upload route end to end: refusals, what each format writes, duplicates on a second run,
// transfer pairing and checking, and the store left byte for byte as it was whenever nothing
// is written (previews, refusals, unreadable files).
#include <gtest/gtest.h>

#include "core/common/money.h"
#include "core/db/db.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

// Files in several formats are posted to the upload route, and the tests compare the answer's
// counts and issues with what the database then holds. Rows are read back in a fixed order by
// date, type and ticker, and the serialized database is compared before and after wherever nothing
// may change. Many tests first store wallets and trades, because duplicate checks, transfer
// pairing and holdings checks depend on what is already there. The helpers take the core lock
// themselves, and one test calls them while already holding it, so the lock must allow the same
// thread to enter twice.
class ImportTest : public ApiTest {
 protected:
  Reply upload(const Json& body) { return call("POST", "/api/import/upload", body); }
  std::vector<Transaction> stored(const std::string& walletId = "") {
    CoreLock lock;
    std::vector<Transaction> txs = db::readTransactions();
    // An empty id keeps the rows of every wallet.
    if (!walletId.empty()) std::erase_if(txs, [&](const Transaction& t) { return t.walletId != walletId; });
    // Rows equal in date, type and ticker have no fixed order among themselves, so a test with
    // such rows should count them rather than index them.
    std::sort(txs.begin(), txs.end(), [](const Transaction& a, const Transaction& b) {
      return std::tie(a.date, a.type, a.ticker) < std::tie(b.date, b.type, b.ticker);
    });
    return txs;
  }
  std::string image() {
    CoreLock lock;
    return db::serialize();
  }
};

// A buy, a dividend and a split of one ticker. The buy gives no price, only a quantity, an amount
// and a commission.
constexpr const char* kQif =
    "!Type:Invst\n"
    "D1/15'24\nNBuy\nYACME\nQ10\nT1005\nO5\n^\n"
    "D1/2'24\nNDiv\nYACME\nT12.5\n^\n"
    "D1/3'24\nNStkSplit\nYACME\nQ20\n^\n";

TEST_F(ImportTest, RefusalsWriteNothing) {
  std::string w = wallet("Bolsa");
  // The baseline is taken after the wallet is created, so that write is not held against the
  // refusals.
  const std::string before = image();
  // The save count catches a store written again with identical bytes, which comparing images
  // alone would miss.
  const int saves = store_->saveCount();
  struct Case {
    Json body;
    int status;
    Json answer;
  };
  // A request that lacks something or names an unknown wallet gets 400 or 404. A complete request
  // whose file yields no rows gets 200 with an error and zero counts. The ticker may be a file
  // name: "x.csv" becomes "X", while " .csv" leaves nothing and counts as missing. The QIF buy
  // without a quantity is also listed as an issue, with quantity 0.
  const Case cases[] = {
      {Json::object(), 400, {{"error", "Se requiere csv"}, {"code", "field-required"}}},
      {{{"csv", 5}}, 400, {{"error", "Se requiere csv"}, {"code", "field-required"}}},
      {{{"csv", kQif}},
       400,
       {{"error", "Se requiere walletId para este QIF"}, {"format", "qif"}, {"code", "wallet-required"}}},
      {{{"csv", "Symbol,Trade Date\n"}},
       400,
       {{"error", "Se requiere walletId para este CSV"}, {"format", "wallet"}, {"code", "wallet-required"}}},
      {{{"csv", kQif}, {"walletId", "otra"}}, 404, {{"error", "Not found"}, {"code", "not-found"}}},
      {{{"csv", "Date,Close\n"}, {"ticker", " .csv"}},
       400,
       {{"error", "Se requiere ticker"}, {"code", "field-required"}}},
      {{{"csv", "{\"corvena\": 2, \"wallets\": []}"}},
       200,
       {{"format", "corvena"},
        {"imported", 0},
        {"skipped", 0},
        {"error", "El archivo lo generó una versión más nueva de Corvena"},
        {"code", "file-newer"}}},
      {{{"csv", "!Type:Invst\nD1/1/24\nNBuy\nYX\n"}, {"walletId", w}},
       200,
       {{"format", "qif"},
        {"imported", 0},
        {"skipped", 0},
        {"error", "Sin transacciones de inversión válidas (se espera !Type:Invst)"},
        {"issues", {{{"date", "2024-01-01"}, {"ticker", "X"}, {"type", "Compra"}, {"qty", 0}, {"reason", "figures"}}}},
        {"code", "file-no-rows"}}},
      {{{"csv", "Date,Close\n2024-01-01,null\n"}, {"ticker", "x.csv"}},
       200,
       {{"ticker", "X"},
        {"imported", 0},
        {"skipped", 0},
        {"error", "No se encontraron filas de precio válidas"},
        {"format", "prices"},
        {"code", "file-no-rows"}}},
  };
  for (const Case& c : cases) {
    Reply r = upload(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    // The whole answer is compared, so an extra field fails the case as much as a wrong one.
    EXPECT_EQ(r.body, c.answer) << c.body.dump();
  }
  EXPECT_EQ(image(), before);
  EXPECT_EQ(store_->saveCount(), saves);
}

TEST_F(ImportTest, QifPreviewThenImportThenNothingTwice) {
  std::string w = wallet("Bolsa");
  const std::string before = image();
  // A preview reports the counts an import would give, and the image check below proves that
  // nothing was stored.
  Reply preview = upload({{"csv", kQif}, {"walletId", w}, {"preview", true}});
  EXPECT_EQ(preview.body["imported"], 3);
  EXPECT_EQ(preview.body["preview"], true);
  EXPECT_EQ(image(), before);

  Reply r = upload({{"csv", kQif}, {"walletId", w}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["format"], "qif");
  EXPECT_EQ(r.body["ticker"], "ACME");
  EXPECT_EQ(r.body["imported"], 3);
  EXPECT_EQ(r.body["skipped"], 0);
  std::vector<Transaction> txs = stored(w);
  ASSERT_EQ(txs.size(), 3u);
  // The buy comes first only if 1/15'24 is read as 15 January while 1/2'24 and 1/3'24 are read as
  // 1 February and 1 March. Reading all three month first would put the dividend on 2 January,
  // ahead of the buy.
  EXPECT_EQ(txs[0].type, "Compra");
  // The amount of 1005 plus the commission of 5.
  EXPECT_DOUBLE_EQ(txs[0].total, 1010);
  EXPECT_EQ(txs[0].notes, "Importado desde Money/Quicken (QIF)");
  EXPECT_DOUBLE_EQ(txs[1].total, 12.5);
  // QIF writes a split ratio times ten, so Q20 is stored as a factor of 2.
  EXPECT_DOUBLE_EQ(txs[2].qty, 2);

  // The three rows are now stored, so a second run skips them and adds none.
  Reply again = upload({{"csv", kQif}, {"walletId", w}});
  EXPECT_EQ(again.body["imported"], 0);
  EXPECT_EQ(again.body["skipped"], 3);
  EXPECT_EQ(stored(w).size(), 3u);
}

TEST_F(ImportTest, YahooDuplicatesAreCountedAndCurrentPriceIsStored) {
  std::string w = wallet("Bolsa");
  // This stored buy matches the three rows of the file in date, price and quantity, but it cancels
  // only one of them. The other two count as real repeated trades, hence 2 imported and 1 skipped.
  buy(w, "AAPL", 10, 150, "2024-01-15");
  const char* csv =
      "Symbol,Current Price,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\n"
      "AAPL,190,20240115,150,10,,BUY\n"
      "AAPL,191,20240115,150,10,,BUY\n"
      "AAPL,192,20240115,150,10,,BUY\n";
  Reply r = upload({{"csv", csv}, {"walletId", w}, {"notes", "  Mi broker  "}});
  EXPECT_EQ(r.body["imported"], 2);
  EXPECT_EQ(r.body["skipped"], 1);
  std::vector<Transaction> txs = stored(w);
  ASSERT_EQ(txs.size(), 3u);
  // The note is trimmed and goes on the two imported rows, while the buy stored beforehand keeps
  // its own.
  EXPECT_EQ(std::count_if(txs.begin(), txs.end(), [](const Transaction& t) { return t.notes == "Mi broker"; }), 2);
  CoreLock lock;
  std::vector<PriceRow> prices = db::readPrices("AAPL");
  // Three current prices for one ticker leave a single row. It is dated on the test's current day,
  // not the trade date, and the last row of the file wins.
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_EQ(prices[0].date, "2024-06-15");
  EXPECT_DOUBLE_EQ(prices[0].close, 192);
}

TEST_F(ImportTest, OutgoingTransferWithoutHoldingsIsRejectedAndTheRestImported) {
  std::string w = wallet("Bolsa");
  std::string other = wallet("Broker");
  // The 20 shares in the other wallet do not cover a transfer out of "Bolsa". They only make
  // "Broker" the wallet suggested in importFirst.
  buy(other, "ACME", 20, 5, "2024-01-01");
  const char* csv =
      "Symbol,Trade Date,Purchase Price,Quantity,Transaction Type\n"
      "ACME,20240110,10,5,BUY\n"
      "ACME,20240111,,10,TRANSFER_OUT\n"
      "ACME,20240112,,5,TRANSFER_OUT\n";
  Reply r = upload({{"csv", csv}, {"walletId", w}});
  // Rows are checked against the holdings at their date. The buy leaves 5 shares, so the transfer
  // of 10 is rejected and takes nothing, and the later transfer of 5 still fits.
  EXPECT_EQ(r.body["imported"], 2);
  ASSERT_EQ(r.body["issues"].size(), 1u);
  EXPECT_EQ(r.body["issues"][0]["reason"], "noHoldings");
  EXPECT_EQ(r.body["issues"][0]["wallet"], "Bolsa");
  EXPECT_EQ(r.body["issues"][0]["importFirst"], Json::array({"Broker"}));
  std::vector<Transaction> txs = stored(w);
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[1].type, "Traspaso salida");
  EXPECT_DOUBLE_EQ(txs[1].qty, 5);
  EXPECT_DOUBLE_EQ(txs[1].total, 50);  // valued at the average cost
  EXPECT_EQ(txs[1].notes, "Traspaso → ACME");
}

TEST_F(ImportTest, IncomingTransferPairsWithAStoredOutgoingOne) {
  std::string from = wallet("Origen");
  std::string to = wallet("Destino");
  buy(from, "ACME", 10, 8, "2024-01-01");
  // An outgoing transfer recorded without a partner (as an earlier import of that wallet left it).
  const char* out = "Symbol,Trade Date,Purchase Price,Quantity,Transaction Type\nACME,20240105,,4,TRANSFER_OUT\n";
  // The pairing below depends on this row, so the test stops if it was not imported.
  ASSERT_EQ(upload({{"csv", out}, {"walletId", from}}).body["imported"], 1);
  const char* in =
      "Symbol,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\nACME,20240105,,4,1,TRANSFER_IN\n";
  Reply r = upload({{"csv", in}, {"walletId", to}});
  EXPECT_EQ(r.body["imported"], 1);
  EXPECT_EQ(r.body["issues"], Json::array());
  // The rows are sorted by date, so the last one in each wallet is the transfer.
  Transaction sent = stored(from).back(), received = stored(to).back();
  // Two absent ids would compare equal, so one must be shown to exist before they are compared.
  ASSERT_TRUE(sent.transferId.has_value());
  EXPECT_EQ(sent.transferId, received.transferId);
  // The sent shares are valued at cost, 4 × 8 = 32, and the receiving side adds its commission of
  // 1 to make 33. The incoming row has no price of its own and takes the sender's.
  EXPECT_DOUBLE_EQ(sent.total, 32);
  EXPECT_DOUBLE_EQ(received.total, 33);
  EXPECT_EQ(received.notes, "Traspaso ← ACME");
  EXPECT_DOUBLE_EQ(received.price, sent.price);
}

TEST_F(ImportTest, OwnFormatCreatesAndMatchesWalletsAndSkipsOnTheSecondRun) {
  // The stored name differs from the file's "Cripto" in case and in a trailing space, yet it
  // counts as the same wallet, so only "Bolsa USA" is created.
  std::string cripto = wallet("cripto ");
  const char* file = R"({"corvena": 1, "exportedAt": "2024-06-01", "wallets": [
    {"name": "Cripto", "currency": "EUR", "transactions": [
      {"date": "2024-01-02", "type": "Compra", "ticker": "BTC", "qty": 0.5, "price": 40000, "commission": 0, "total": 20000}]},
    {"name": "Bolsa USA", "currency": "USD", "color": "#111111", "iconType": "acciones", "cash": true, "transactions": [
      {"date": "2024-01-03", "type": "Compra", "ticker": "AAPL", "qty": 2, "price": 100, "commission": 1, "total": 201},
      {"date": "2024-01-03", "type": "Compra", "ticker": "AAPL", "qty": 2, "price": 100, "commission": 1, "total": 201},
      {"date": "2024-01-04", "type": "Dividendo", "ticker": "AAPL", "qty": 0, "price": 0, "total": 3, "withholding": 0.45,
       "notes": "trimestral"},
      {"date": "2024-01-05", "type": "Traspaso salida", "ticker": "MSFT", "qty": 1, "price": 0, "total": 0}]}
  ]})";
  Reply r = upload({{"csv", file}});
  EXPECT_EQ(r.status, 200);
  // The three are the BTC buy, one AAPL buy and the dividend. The second, identical AAPL buy is
  // skipped: unlike the Yahoo rule, this format takes a repeat within the file as a duplicate. The
  // MSFT transfer has no shares behind it and becomes an issue, not a skip.
  EXPECT_EQ(r.body["imported"], 3);
  EXPECT_EQ(r.body["skipped"], 1);
  EXPECT_EQ(r.body["createdWallets"], 1);
  EXPECT_EQ(r.body["walletName"], "Cripto, Bolsa USA");
  EXPECT_EQ(r.body["byWallet"],
            Json::parse(R"([{"walletName":"Cripto","imported":1},{"walletName":"Bolsa USA","imported":2}])"));
  ASSERT_EQ(r.body["issues"].size(), 1u);
  EXPECT_EQ(r.body["issues"][0]["reason"], "noHoldings");
  EXPECT_EQ(stored(cripto).size(), 1u);
  {
    CoreLock lock;
    std::vector<Wallet> wallets = db::readWallets();
    ASSERT_EQ(wallets.size(), 2u);
    EXPECT_EQ(wallets[1].name, "Bolsa USA");
    EXPECT_EQ(wallets[1].currency, "USD");
    EXPECT_TRUE(wallets[1].cash);
    // The creation date is the day of the import, not the file's exportedAt.
    EXPECT_EQ(wallets[1].createdAt, "2024-06-15");
    std::vector<Transaction> txs = stored(wallets[1].id);
    ASSERT_EQ(txs.size(), 2u);
    EXPECT_EQ(txs[1].withholding, 0.45);
    EXPECT_EQ(txs[1].notes, "trimestral");
  }
  const std::string before = image();
  Reply again = upload({{"csv", file}});
  EXPECT_EQ(again.body["imported"], 0);
  // Both AAPL buys are now duplicates, together with the BTC buy and the dividend. The rejected
  // transfer is still not counted here.
  EXPECT_EQ(again.body["skipped"], 4);
  EXPECT_EQ(again.body["createdWallets"], 0);
  EXPECT_EQ(image(), before);
}

// A transaction whose figure, product or total is beyond the bound of stored figures is left
// out with reason "figures" in every file format, whatever its other figures say; the sane row
// beside it is imported and nothing stored is out of range.
TEST_F(ImportTest, FiguresBeyondTheBoundAreLeftOutInEveryFormat) {
  // The {good} mark is replaced in each case by a ticker of its own.
  const std::string own =
      R"({"date": "2024-01-02", "type": "Compra", "ticker": "{good}", "qty": 1, "price": 10, "total": 10})";
  auto ownFile = [&](const std::string& hostile) {
    return R"({"corvena": 1, "wallets": [{"name": "F", "transactions": [)" + own + ", " + hostile + "]}]}";
  };
  const std::string qif = "!Type:Invst\nD1/2'24\nNBuy\nY{good}\nQ1\nI10\n^\n";
  const std::string yahoo =
      "Symbol,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\n{good},20240102,10,1,,BUY\n";
  struct Case {
    const char* what;
    std::string file;
  };
  // A figure can pass by itself and still fail as a product: 4000000 × 4000000 is 1.6e13. Where
  // the file states a small total, the product of quantity and price is judged all the same. A
  // negative commission is measured by its size.
  const Case cases[] = {
      {"own: qty × price beyond, total given small",
       ownFile(R"({"date": "2024-01-03", "type": "Compra", "ticker": "BAD", "qty": 1e13, "price": 1e13, "total": 5})")},
      {"own: a commission beyond",
       ownFile(
           R"({"date": "2024-01-03", "type": "Compra", "ticker": "BAD", "qty": 1, "price": 1, "commission": -2e13})")},
      {"qif: incoming transfer, qty × price beyond, total given small",
       qif + "D1/3'24\nNShrsIn\nYBAD\nQ1e13\nI1e13\nT5\n^\n"},
      {"qif: a withholding-free dividend beyond", qif + "D1/3'24\nNDiv\nYBAD\nT2e13\n^\n"},
      {"yahoo: a buy whose total is beyond", yahoo + "BAD,20240103,4000000,4000000,,BUY\n"},
      {"yahoo: unpaired incoming transfer, qty × price beyond", yahoo + "BAD,20240103,1e13,1e13,,TRANSFER_IN\n"},
      {"yahoo: a current price beyond",
       "Symbol,Current Price,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\n"
       "{good},,20240102,10,1,,BUY\nBAD,2e13,20240103,10,1,,BUY\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string w = wallet("Cartera " + std::to_string(++n));
    // A sane row of its own per case: the QIF and Yahoo rules count a trade stored in any wallet
    // as a duplicate.
    const std::string good = "GOOD" + std::to_string(n);
    std::string file = c.file;
    // The mark is six characters long. The loop ends because the ticker put in its place does not
    // contain the mark.
    for (size_t at; (at = file.find("{good}")) != std::string::npos;) file.replace(at, 6, good);
    // The own-format files name a wallet "F", but the walletId in the request decides, and the
    // rows land in w.
    Reply r = upload({{"csv", file}, {"walletId", w}});
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body["imported"], 1) << c.what << ": " << r.body.dump();
    Json issues = Json::array();
    // Only ticker and reason are kept, so the cases can share one expected list although the other
    // issue fields differ.
    for (const Json& i : r.body.value("issues", Json::array())) issues.push_back({i["ticker"], i["reason"]});
    EXPECT_EQ(issues, Json::parse(R"([["BAD", "figures"]])")) << c.what << ": " << r.body.dump();
    std::vector<std::string> tickers;
    for (const Transaction& t : stored(w)) tickers.push_back(t.ticker);
    EXPECT_EQ(tickers, std::vector<std::string>{good}) << c.what;
  }
  CoreLock lock;
  for (const Transaction& t : db::readTransactions()) {
    // The product is checked along with the stored fields, since it can be out of range when each
    // factor is not.
    EXPECT_TRUE(withinAmountLimit({t.qty, t.price, t.commission, t.total, t.qty * t.price})) << t.ticker;
  }
  EXPECT_TRUE(db::readPrices("BAD").empty());
}

TEST_F(ImportTest, PriceRowsOfStoredDatesAreSkipped) {
  const char* csv = "Date,Close\n2024-01-01,5\n2024-01-02,6\n";
  // Price files need no wallet. The ticker loses its ".csv" and is put in capitals, so the second
  // upload, for "ACME", meets the same series.
  EXPECT_EQ(upload({{"csv", csv}, {"ticker", "acme.csv"}}).body["imported"], 2);
  Reply r = upload({{"csv", "Date,Close\n2024-01-02,7\n2024-01-03,8\n"}, {"ticker", "ACME"}});
  // Of the two new rows, 2024-01-02 is already stored and skipped, and only 2024-01-03 is added.
  EXPECT_EQ(r.body, Json::parse(R"({"ticker":"ACME","imported":1,"skipped":1,"format":"prices","preview":false})"));
  CoreLock lock;
  std::vector<PriceRow> rows = db::readPrices("ACME");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[1].close, 6);  // the stored row wins
}

}  // namespace
}  // namespace corvena::testing
