// The wallet routes through the Local API: ownership, wallet creation and change, stored
// amounts of transactions, kind changes, refused bodies and the bound on stored figures.
#include <gtest/gtest.h>

#include "core/common/money.h"
#include "core/db/db.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

// Creates wallets and transactions through the routes, then checks both the reply and the rows
// that reached the database, since either could be wrong alone. Requests that must be refused are
// also held against the store's save counter, read after the setup and again at the end, so that a
// write which leaves the rows looking the same is still noticed. Families of similar inputs run as
// parameterised tests: a valid base body is merged with the fields of the case. The remaining
// tests cover access to another user's wallet, deletion, listing order and the limit on the size
// of figures.
class WalletsTest : public ApiTest {};

// Reads the rows without going through the routes, so a mistake in building a reply cannot hide
// one in storing. The lock is released on return, and callers work on the returned vector.
std::vector<Transaction> storedTransactions() {
  CoreLock lock;
  return db::readTransactions();
}
std::vector<Wallet> storedWallets() {
  CoreLock lock;
  return db::readWallets();
}

TEST_F(WalletsTest, NameIsUniqueIgnoringCaseAndMayChangeItsOwnCase) {
  std::string id = wallet("bolsa");
  // Spaces around the name and its case are both ignored in the comparison, so " Bolsa " collides
  // with "bolsa".
  Reply dup = call("POST", "/api/wallets",
                   Json{{"name", " Bolsa "}, {"currency", "EUR"}, {"color", "#1"}, {"iconType", "acciones"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body["error"], "Ya existe una cartera con ese nombre");

  // The wallet is left out of its own duplicate check; otherwise correcting the case of its name
  // would answer 409.
  Reply renamed = call("PATCH", "/api/wallets/" + id, Json{{"name", "Bolsa"}});
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["name"], "Bolsa");

  std::string other = wallet("Cripto");
  EXPECT_EQ(call("PATCH", "/api/wallets/" + other, Json{{"name", "BOLSA"}}).status, 409);
  // The name is trimmed before it is checked, so spaces alone count as empty.
  Reply empty = call("PATCH", "/api/wallets/" + other, Json{{"name", "   "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body["error"], "El nombre no puede estar vacío");
  // The refused creation and the refused renames left just the two wallets made on purpose.
  EXPECT_EQ(storedWallets().size(), 2u);
}

struct OwnerCase {
  const char* name;
  Json sent;
  // No value stands for the usual holder alone, whether the request sent "@tú", an empty text or
  // null.
  std::optional<std::string> stored;
  // The usual holder appears in this list as an empty text, not as "@tú".
  Json holders;  // as the wallet's summary and detail answer them
  // The holders in lower case joined by semicolons. The usual holder adds an empty part, which is
  // why "@tú;Ana" gives ";ana".
  std::string key;
};

class OwnerTest : public ApiTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerTest, IsStoredNormalisedAndAnsweredAsAHolderList) {
  std::string id = wallet("W", {{"owner", GetParam().sent}});
  auto wallets = storedWallets();
  ASSERT_EQ(wallets.size(), 1u);
  EXPECT_EQ(wallets[0].owner, GetParam().stored);
  Json summary = call("GET", "/api/wallets").body[0];
  Json detail = call("GET", "/api/wallets/" + id).body;
  // Summary and detail are read from two routes and must agree on the holders.
  for (const Json& answer : {summary, detail}) {
    EXPECT_EQ(answer["holders"], GetParam().holders);
    EXPECT_EQ(answer["ownerKey"], GetParam().key);
  }
}

// "Ana; ana;@tú" is split and trimmed, loses the second Ana because case is ignored, and gets the
// usual holder in front. The last case needs Spanish collation: sorting by bytes would give Luis,
// Óscar, álvaro, because the accented letters come after the plain ones in UTF-8.
INSTANTIATE_TEST_SUITE_P(Owners, OwnerTest,
                         ::testing::Values(OwnerCase{"UsualHolder", "@tú", std::nullopt, Json::array({""}), ""},
                                           OwnerCase{"EmptyText", "", std::nullopt, Json::array({""}), ""},
                                           OwnerCase{"NullOwner", nullptr, std::nullopt, Json::array({""}), ""},
                                           OwnerCase{"OneName", " Ana ", "Ana", Json::array({"Ana"}), "ana"},
                                           OwnerCase{"DuplicatesAndUsual", "Ana; ana;@tú", "@tú;Ana",
                                                     Json::array({"", "Ana"}), ";ana"},
                                           OwnerCase{"NamesInSpanishOrder", "Óscar;Luis;álvaro", "álvaro;Luis;Óscar",
                                                     Json::array({"álvaro", "Luis", "Óscar"}), "álvaro;luis;óscar"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AmountCase {
  const char* name;
  Json body;
  // The quantity as stored, not as sent. For kinds that are pure money the request carries the
  // amount in qty, and it ends up in the total while the stored quantity is 0.
  double qty;
  double total;
  std::string ticker;
  // No value means that the reply must not have the field at all, which is not the same as a field
  // holding 0.
  std::optional<double> withholding;
};

class StoredAmountsTest : public ApiTest, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(StoredAmountsTest, FollowTheKind) {
  std::string id = wallet("W");
  // Shared by the cases: the price is 5, and the ticker has spaces and lower case so that trimming
  // and upper-casing are tested too.
  Json body = {{"date", "2024-02-01"}, {"ticker", " aapl "}, {"price", 5}};
  body.update(GetParam().body);
  Json t = tx(id, body);
  EXPECT_DOUBLE_EQ(t["qty"].get<double>(), GetParam().qty);
  EXPECT_DOUBLE_EQ(t["total"].get<double>(), GetParam().total);
  EXPECT_EQ(t["ticker"], GetParam().ticker);
  if (GetParam().withholding) {
    EXPECT_DOUBLE_EQ(t["withholding"].get<double>(), *GetParam().withholding);
  } else {
    EXPECT_FALSE(t.contains("withholding"));
  }
  auto stored = storedTransactions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_DOUBLE_EQ(stored[0].total, GetParam().total);
  EXPECT_EQ(stored[0].walletId, id);
}

// With the price of 5, a sale of 10 gives 50 − 1 = 49 and a buy gives 50 + 1 = 51. The split has
// no total although the body carries a price. A dividend ignores the price and rounds 12.345 to
// 12.35. The deposit swaps the ticker for "EFECTIVO" and drops the withholding sent with it, while
// a withholding of 0 is treated as none.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StoredAmountsTest,
    ::testing::Values(
        AmountCase{"DividendHalfCentRoundsUp",
                   {{"type", "Dividendo"}, {"qty", 12.345}, {"withholding", 2}},
                   0,
                   12.35,
                   "AAPL",
                   2},
        AmountCase{"SaleSubtractsCommission",
                   {{"type", "Venta"}, {"qty", 10}, {"commission", 1}},
                   10,
                   49,
                   "AAPL",
                   std::nullopt},
        AmountCase{
            "BuyAddsCommission", {{"type", "Compra"}, {"qty", 10}, {"commission", 1}}, 10, 51, "AAPL", std::nullopt},
        AmountCase{"BuyWithoutCommission", {{"type", "Compra"}, {"qty", 3}}, 3, 15, "AAPL", std::nullopt},
        AmountCase{"SplitHasNoMoney", {{"type", "Split"}, {"qty", 3}}, 3, 0, "AAPL", std::nullopt},
        AmountCase{
            "DepositIsCash", {{"type", "Ingreso"}, {"qty", 100}, {"withholding", 5}}, 0, 100, "EFECTIVO", std::nullopt},
        AmountCase{"ZeroWithholdingIsAbsent",
                   {{"type", "Interés"}, {"qty", 7}, {"withholding", 0}},
                   0,
                   7,
                   "AAPL",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  // Fields laid over a valid purchase; the value "<absent>" removes the field instead of setting
  // it.
  Json body;
  const char* error;
};

class RefusedTransactionTest : public ApiTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTransactionTest, WritesNothing) {
  std::string id = wallet("W");
  // Read after the wallet is created, because that creation may itself save.
  int saves = store_->saveCount();
  // Valid as it stands, so the refusal must come from what the case changes.
  Json body = {{"date", "2024-02-01"}, {"type", "Compra"}, {"ticker", "AAPL"}, {"qty", 1}, {"price", 5}};
  for (auto& [k, v] : GetParam().body.items()) {
    // The marker is compared as JSON, so numbers and booleans in a case are simply unequal to it
    // and are copied as they are.
    if (v == "<absent>") {
      body.erase(k);
    } else {
      body[k] = v;
    }
  }
  Reply r = call("POST", "/api/wallets/" + id + "/transactions", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], GetParam().error);
  // The rows could look untouched after a needless save; the counter shows that none took place.
  EXPECT_EQ(store_->saveCount(), saves);
  EXPECT_TRUE(storedTransactions().empty());
}

// The less obvious refusals: true is not accepted as a commission of 1, 2024-02-30 has the right
// shape but is no day of the calendar, and "compra" in lower case is not the kind "Compra".
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedTransactionTest,
    ::testing::Values(
        RefusedCase{"NoTicker", {{"ticker", "  "}}, "Se requiere activo"},
        RefusedCase{"QtyText", {{"qty", "diez"}}, "Cantidad, precio y comisión deben ser números"},
        RefusedCase{"NoPrice", {{"price", "<absent>"}}, "Cantidad, precio y comisión deben ser números"},
        RefusedCase{"CommissionBoolean", {{"commission", true}}, "Cantidad, precio y comisión deben ser números"},
        RefusedCase{"NoDate", {{"date", "<absent>"}}, "Se requiere date"},
        RefusedCase{"DateNotADay", {{"date", "2024-02-30"}}, "date debe ser una fecha AAAA-MM-DD"},
        RefusedCase{"NoType", {{"type", "<absent>"}}, "Se requiere type"},
        RefusedCase{"UnknownType", {{"type", "compra"}}, "Tipo de transacción desconocido: compra"},
        RefusedCase{
            "WithholdingText", {{"type", "Dividendo"}, {"withholding", "mucho"}}, "La retención debe ser un número"},
        RefusedCase{"NotesNumber", {{"notes", 3}}, "notes debe ser un texto"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WalletsTest, WalletWithoutRequiredFieldsIsRefused) {
  // One field is removed at a time, and the error has to name that field by its key in the body.
  for (const char* missing : {"currency", "color", "iconType"}) {
    Json body = {{"name", "W"}, {"currency", "EUR"}, {"color", "#1"}, {"iconType", "acciones"}};
    body.erase(missing);
    Reply r = call("POST", "/api/wallets", body);
    EXPECT_EQ(r.status, 400) << missing;
    EXPECT_EQ(r.body["error"], std::string("Se requiere ") + missing);
  }
  std::string id = wallet("W");
  // Null does not clear a required field: the change is refused and the stored currency stays.
  Reply r = call("PATCH", "/api/wallets/" + id, Json{{"currency", nullptr}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(storedWallets().at(0).currency, "EUR");
  // An array is valid JSON but not an object with fields, so it is refused before a wallet can be
  // made from it.
  Reply notJson = call("POST", "/api/wallets", Json::array({1, 2}));
  EXPECT_EQ(notJson.status, 400);
  EXPECT_EQ(storedWallets().size(), 1u);
}

TEST_F(WalletsTest, AnotherUsersWalletIsNotFoundOnEveryRoute) {
  {
    // Written straight to the database because the wallet has to belong to a user other than the
    // one the tests call as. The block ends the lock before the requests start.
    CoreLock lock;
    Wallet w;
    w.id = "ajena";
    w.name = "Ajena";
    w.userId = "otra";
    w.createdAt = "2024-01-01";
    db::writeWallets({w});
    Transaction t;
    // The transaction exists, so a 404 on its routes comes from the wallet's owner and not from an
    // unknown id.
    t.id = "t1";
    t.walletId = "ajena";
    t.date = "2024-01-02";
    t.type = "Compra";
    t.ticker = "AAPL";
    t.qty = 1;
    t.price = 1;
    t.total = 1;
    db::writeTransactions({t});
  }
  // Counted after the direct writes, so that any later increase would come from the routes.
  int saves = store_->saveCount();
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"PATCH", "/api/wallets/ajena"},
      {"DELETE", "/api/wallets/ajena"},
      {"GET", "/api/wallets/ajena/transactions"},
      {"POST", "/api/wallets/ajena/transactions"},
      {"PUT", "/api/wallets/ajena/transactions/t1"},
      {"DELETE", "/api/wallets/ajena/transactions/t1"},
      {"DELETE", "/api/wallets/ajena/positions/AAPL"},
      {"POST", "/api/wallets/ajena/positions/AAPL/rename"},
      {"POST", "/api/wallets/ajena/positions/AAPL/move"},
      {"POST", "/api/wallets/ajena/positions/AAPL/transfer"},
      {"GET", "/api/wallets/ajena/transfers/x"},
      {"PUT", "/api/wallets/ajena/transfers/x"},
      {"GET", "/api/wallets/ajena/overrides"},
      {"POST", "/api/wallets/ajena/overrides/AAPL"},
      {"POST", "/api/wallets/ajena/prices/refresh"},
  };
  for (const auto& [method, path] : routes) {
    // One body serves all the routes. It has no type, which on one's own wallet would make the new
    // transaction a 400; the 404 shows that the wallet is checked before the body.
    Reply r = call(method, path, Json{{"name", "X"}, {"newTicker", "MSFT"}, {"date", "2024-03-01"}});
    EXPECT_EQ(r.status, 404) << method << " " << path;
    // The whole body is compared, so a reply that added anything about the wallet would fail.
    EXPECT_EQ(r.body, Json({{"error", "Not found"}, {"code", "not-found"}})) << method << " " << path;
  }
  EXPECT_EQ(store_->saveCount(), saves);
  EXPECT_EQ(storedTransactions().size(), 1u);
}

TEST_F(WalletsTest, DeletingAWalletTakesItsDataButNotTheOtherTransferLeg) {
  std::string a = wallet("A");
  std::string b = wallet("B");
  buy(a, "AAPL", 10, 5);
  buy(b, "MSFT", 1, 1);
  // Gives the wallet a row in another table, so the delete has more than transactions to clean up.
  EXPECT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"alias", "Apple"}}).status, 204);
  // The transfer leaves one leg in each wallet, joined by a transfer id. The leg in B is what
  // deleting A must spare.
  create("/api/wallets/" + a + "/positions/AAPL/transfer",
         {{"targetAsset", "AAPL"}, {"targetWallet", b}, {"date", "2024-03-01"}, {"buyQty", 10}});
  EXPECT_EQ(call("DELETE", "/api/wallets/" + a).status, 204);
  auto txs = storedTransactions();
  // The purchase of MSFT and the incoming leg of the transfer, both in B.
  ASSERT_EQ(txs.size(), 2u);
  for (const auto& t : txs) EXPECT_EQ(t.walletId, b);
  // Taken after storedTransactions, which takes the lock for itself; from here on the database is
  // read directly.
  CoreLock lock;
  EXPECT_TRUE(db::readOverrides().empty());
  EXPECT_EQ(db::readWallets().size(), 1u);
}

TEST_F(WalletsTest, TransactionsListNewestFirst) {
  std::string id = wallet("W");
  // Added as January, March, February, so that neither the order of insertion nor its reverse
  // would pass for newest first.
  buy(id, "AAPL", 1, 1, "2024-01-05");
  buy(id, "AAPL", 1, 1, "2024-03-05");
  buy(id, "AAPL", 1, 1, "2024-02-05");
  Reply r = call("GET", "/api/wallets/" + id + "/transactions");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), 3u);
  EXPECT_EQ(r.body[0]["date"], "2024-03-05");
  EXPECT_EQ(r.body[2]["date"], "2024-01-05");
}

struct KindChange {
  const char* name;
  Json original;
  // The body of the PUT, which may be partial: fields left out keep their stored values.
  Json edit;
  int status;
  // For a refused change this is the original kind.
  const char* type;  // stored kind afterwards
  double total;
  std::optional<double> withholding;
};

class KindChangeTest : public ApiTest, public ::testing::WithParamInterface<KindChange> {};

TEST_P(KindChangeTest, StaysWithinItsGroup) {
  std::string id = wallet("W");
  Json body = {{"date", "2024-02-01"}, {"ticker", "AAPL"}, {"price", 5}};
  body.update(GetParam().original);
  Json t = tx(id, body);
  Reply r = call("PUT", "/api/wallets/" + id + "/transactions/" + t["id"].get<std::string>(), GetParam().edit);
  EXPECT_EQ(r.status, GetParam().status) << r.body.dump();
  // The only refusal among these cases is a change between groups, hence the fixed text.
  if (r.status != 200) {
    EXPECT_EQ(r.body["error"], "Ese tipo no se puede cambiar por este");
  }
  auto stored = storedTransactions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].type, GetParam().type);
  EXPECT_DOUBLE_EQ(stored[0].total, GetParam().total);
  // Compared as optionals, so a case without a value requires that none is stored.
  EXPECT_EQ(stored[0].withholding, GetParam().withholding);
}

// The sale of 49 becomes a buy of 10 × 5 + 1 = 51 from its stored quantity and commission. A new
// quantity gives 4 × 5 + 0.5 = 20.5. Pure money kinds store quantity 0, so an edit that sends no
// qty has to keep the total, 12.5 or 100, instead of computing it again. The withholding of 2
// survives the move from dividend to interest although the edit leaves it out, but a withdrawal
// drops the 3 it is sent.
INSTANTIATE_TEST_SUITE_P(Edits, KindChangeTest,
                         ::testing::Values(KindChange{"SaleBecomesBuy",
                                                      {{"type", "Venta"}, {"qty", 10}, {"commission", 1}},
                                                      {{"type", "Compra"}},
                                                      200,
                                                      "Compra",
                                                      51,
                                                      std::nullopt},
                                           KindChange{"DividendCannotBecomeBuy",
                                                      {{"type", "Dividendo"}, {"qty", 8}},
                                                      {{"type", "Compra"}},
                                                      400,
                                                      "Dividendo",
                                                      8,
                                                      std::nullopt},
                                           KindChange{"DividendToInterestKeepsWithholding",
                                                      {{"type", "Dividendo"}, {"qty", 8}, {"withholding", 2}},
                                                      {{"type", "Interés"}, {"qty", 8}},
                                                      200,
                                                      "Interés",
                                                      8,
                                                      2},
                                           KindChange{"DepositToWithdrawalHasNoWithholding",
                                                      {{"type", "Ingreso"}, {"qty", 100}},
                                                      {{"type", "Reintegro"}, {"withholding", 3}},
                                                      200,
                                                      "Reintegro",
                                                      100,
                                                      std::nullopt},
                                           KindChange{"DateOnlyEditKeepsTheAmount",
                                                      {{"type", "Dividendo"}, {"qty", 12.5}},
                                                      {{"date", "2024-02-02"}},
                                                      200,
                                                      "Dividendo",
                                                      12.5,
                                                      std::nullopt},
                                           KindChange{"NewQuantityRecomputesTotal",
                                                      {{"type", "Compra"}, {"qty", 2}},
                                                      {{"qty", 4}, {"commission", 0.5}},
                                                      200,
                                                      "Compra",
                                                      20.5,
                                                      std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WalletsTest, EditRefusesNonNumbersAndUnknownIds) {
  std::string id = wallet("W");
  Json t = buy(id, "AAPL", 2, 5);
  const std::string path = "/api/wallets/" + id + "/transactions/" + t["id"].get<std::string>();
  Reply r = call("PUT", path, Json{{"price", "cinco"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Cantidad, precio y comisión deben ser números");
  // The date is checked on an edit as well as on creation.
  EXPECT_EQ(call("PUT", path, Json{{"date", "ayer"}}).status, 400);
  Reply missing = call("PUT", "/api/wallets/" + id + "/transactions/nada", Json{{"qty", 1}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "Transacción no encontrada");
  auto stored = storedTransactions();
  // Neither refused edit changed the row: it keeps its price and the default date that buy gave
  // it.
  EXPECT_DOUBLE_EQ(stored.at(0).price, 5);
  EXPECT_EQ(stored.at(0).date, "2024-01-10");
  // Deleting an unknown id answers 204 and removes nothing, whereas editing one answers 404.
  EXPECT_EQ(call("DELETE", "/api/wallets/" + id + "/transactions/nada").status, 204);
  EXPECT_EQ(storedTransactions().size(), 1u);
}

// Every writer of figures refuses a value, or a product of values, that is not a finite number
// within the bound, and stores nothing; the figures read afterwards stay numbers.
TEST_F(WalletsTest, FiguresBeyondTheBoundAreRefusedByEveryWriter) {
  const std::string a = wallet("A");
  const std::string b = wallet("B");
  // Four units are bought and one is moved below, so the transfer requests that follow still have
  // units to sell.
  Json held = buy(a, "AAPL", 4, 10);
  const std::string heldPath = "/api/wallets/" + a + "/transactions/" + held["id"].get<std::string>();
  const Json moved =
      call("POST", "/api/wallets/" + a + "/positions/AAPL/transfer",
           Json{{"targetAsset", "AAPL"}, {"targetWallet", b}, {"date", "2024-03-01"}, {"buyQty", 1}, {"sellQty", 1}})
          .body;
  // The path below is built from this id, so the test stops here if the transfer was not made.
  ASSERT_TRUE(moved.contains("transferId")) << moved.dump();
  const std::string transferPath = "/api/wallets/" + a + "/transfers/" + moved["transferId"].get<std::string>();
  // The wallet's whole detail, compared again after the refusals; it and the save counter are read
  // once the setup is finished.
  const Json before = call("GET", "/api/wallets/" + a).body;
  const int saves = store_->saveCount();

  // A small valid purchase; update replaces the fields that a case wants to push over the limit.
  auto trade = [](Json extra) {
    Json body = {{"date", "2024-02-01"}, {"type", "Compra"}, {"ticker", "MSFT"}, {"qty", 1}, {"price", 1}};
    body.update(extra);
    return body;
  };
  struct Case {
    const char* name;
    const char* method;
    std::string url;
    Json body;
  };
  const std::string add = "/api/wallets/" + a + "/transactions";
  const std::string transfer = "/api/wallets/" + a + "/positions/AAPL/transfer";
  const Json transferBody = {
      {"targetAsset", "AAPL"}, {"targetWallet", b}, {"date", "2024-03-02"}, {"buyQty", 1}, {"sellQty", 1}};
  // Does the same for a transfer that would be valid unchanged.
  auto withTransfer = [&](Json extra) {
    Json body = transferBody;
    body.update(extra);
    return body;
  };
  // Limits apply to each figure and to the product. 1e7 × 1e7 = 1e14 is refused though both
  // factors are acceptable, and 1e200 × 1e200 overflows a double to infinity. Negative figures are
  // held to the same limit. The text "1e308" is read as a number first, so it gets the range error
  // and not the one for text such as "diez". The edits and the manual price go through other
  // routes but must give the same answer.
  const Case cases[] = {
      {"HugeQuantity", "POST", add, trade({{"qty", 1e308}})},
      {"HugePrice", "POST", add, trade({{"price", 1e14}})},
      {"ProductOverflows", "POST", add, trade({{"qty", 1e200}, {"price", 1e200}})},
      {"ProductBeyondTheBound", "POST", add, trade({{"qty", 1e7}, {"price", 1e7}})},
      {"NegativeHuge", "POST", add, trade({{"qty", -1e308}})},
      {"HugeCommission", "POST", add, trade({{"commission", 1e300}})},
      {"HugeCashAmount", "POST", add, trade({{"type", "Ingreso"}, {"qty", 1e308}})},
      {"HugeWithholding", "POST", add, trade({{"type", "Dividendo"}, {"qty", 5}, {"withholding", 1e300}})},
      {"QuantityAsText", "POST", add, trade({{"qty", "1e308"}})},
      {"EditedQuantity", "PUT", heldPath, Json{{"qty", 1e308}}},
      {"EditedPrice", "PUT", heldPath, Json{{"price", 1e300}}},
      {"TransferUnitsIn", "POST", transfer, withTransfer({{"buyQty", 1e308}})},
      {"TransferMarketPrice", "POST", transfer, withTransfer({{"marketPrice", 1e300}})},
      {"TransferCommission", "POST", transfer, withTransfer({{"commission", 1e300}})},
      {"EditedTransfer", "PUT", transferPath, withTransfer({{"buyQty", 1e308}})},
      {"ManualPrice", "POST", "/api/prices/AAPL/manual", Json{{"close", 1e300}, {"date", "2024-03-01"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(c.method, c.url, c.body);
    EXPECT_EQ(r.status, 400) << r.body.dump();
    // The text and the code are the same for all cases, whichever figure was too large.
    EXPECT_EQ(r.body["error"], kAmountOutOfRange);
    EXPECT_EQ(r.body["code"], "amount-out-of-range");
  }
  EXPECT_EQ(store_->saveCount(), saves);
  // Compares everything the detail answers, so a changed total would be noticed even with the
  // number of rows unchanged.
  EXPECT_EQ(call("GET", "/api/wallets/" + a).body, before);

  // At the bound a figure is stored, and what is read from it stays a number.
  Json edge = create(add, trade({{"qty", 1e6}, {"price", 1e7}}));
  // 1e6 × 1e7 = 1e13 is accepted, ten times below the product refused above.
  EXPECT_EQ(edge["total"], 1e13);
  const Json list = call("GET", "/api/wallets").body;
  ASSERT_EQ(list.size(), 2u);
  for (const Json& summary : list) {
    // Sums over the stored edge figure must stay numeric in both wallets' summaries; a null or a
    // text here would fail.
    for (const char* figure : {"value", "cost", "invested"}) {
      EXPECT_TRUE(summary[figure].is_number()) << figure << " " << summary.dump();
    }
  }
}

}  // namespace
}  // namespace corvena::testing
