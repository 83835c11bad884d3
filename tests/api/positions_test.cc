// Whole-position routes and transfers through the Local API: moves between holders, transfers
// as two linked legs, the available-quantity tolerance and the manual-price clean-up.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/market/feed.h"
#include "tests/api/api_fixture.h"
#include "tests/fakes/fake_yahoo.h"

namespace corvena::testing {
namespace {

// Seeds wallets, buys and settings through the API, calls the position, transfer, override and
// price-refresh routes, and checks both the reply and what the database then holds. Tests write
// with the inherited helpers and read back with txs() and settings(), which take the core lock
// just for the read. The parameterised suites derive from this fixture, so one test body runs over
// a table of cases. PriceRefreshTest adds a fake quote server that has to be in the environment
// before the base set-up runs.
class PositionsTest : public ApiTest {
 protected:
  // The lock is released on return and the caller gets its own vector, so a test can call the API
  // again and still compare against the earlier rows.
  std::vector<Transaction> txs() {
    CoreLock lock;
    return db::readTransactions();
  }
  std::vector<AssetSetting> settings() {
    CoreLock lock;
    return db::readOverrides();
  }
  // The wallet id and ticker go into the path unescaped, so pass only values that are valid in a
  // URL. The body is sent as given, which lets tests post malformed fields.
  Reply transfer(const std::string& from, const std::string& ticker, const Json& body) {
    return call("POST", "/api/wallets/" + from + "/positions/" + ticker + "/transfer", body);
  }
};

TEST_F(PositionsTest, MoveBetweenHoldersIsRefusedAndChangesNothing) {
  std::string mine = wallet("Mía");
  std::string ana = wallet("Ana", {{"owner", "Ana"}});
  buy(mine, "AAPL", 3, 10);
  // Taken after the wallets and the buy are stored, so the later comparison counts only saves
  // caused by the refused move.
  int saves = store_->saveCount();
  Reply r = call("POST", "/api/wallets/" + mine + "/positions/AAPL/move", Json{{"targetWalletId", ana}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"],
            "La cartera destino es de otro titular: mover reescribiría el historial. Si el activo ha cambiado de "
            "manos, regístralo como una transmisión con su fecha.");
  EXPECT_EQ(store_->saveCount(), saves);
  EXPECT_EQ(txs().at(0).walletId, mine);

  // The same body is sent twice and differs only in otherOwner: without it a transfer to another
  // holder answers 409, with it 201. The refused attempt must leave the 3 units in place, or the
  // second could not sell them.
  Reply refused =
      transfer(mine, "AAPL", {{"targetAsset", "AAPL"}, {"targetWallet", ana}, {"date", "2024-03-01"}, {"buyQty", 3}});
  EXPECT_EQ(refused.status, 409);
  Reply accepted = transfer(
      mine, "AAPL",
      {{"targetAsset", "AAPL"}, {"targetWallet", ana}, {"date", "2024-03-01"}, {"buyQty", 3}, {"otherOwner", true}});
  EXPECT_EQ(accepted.status, 201);
}

TEST_F(PositionsTest, MoveWithinOneHolderTakesTransactionsAndSettings) {
  // Wallet A names its owner as "@tú" while B and C name none. The moves below succeed only if
  // both forms count as the same holder.
  std::string a = wallet("A", {{"owner", "@tú"}});
  std::string b = wallet("B");
  std::string c = wallet("C");
  buy(a, "AAPL", 3, 10);
  buy(a, "MSFT", 1, 10);
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"alias", "Manzana"}}).status, 204);
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/MSFT", Json{{"alias", "Origen"}}).status, 204);
  // Sets up a clash: A and C both have an MSFT setting, while B has none for AAPL. The AAPL
  // setting can simply travel, but for MSFT one of the two has to give way.
  ASSERT_EQ(call("POST", "/api/wallets/" + c + "/overrides/MSFT", Json{{"alias", "Destino"}}).status, 204);

  Reply same = call("POST", "/api/wallets/" + a + "/positions/AAPL/move", Json{{"targetWalletId", a}});
  EXPECT_EQ(same.status, 400);
  EXPECT_EQ(same.body["error"], "targetWalletId inválido");
  Reply gone = call("POST", "/api/wallets/" + a + "/positions/AAPL/move", Json{{"targetWalletId", "nada"}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body["error"], "Wallet destino no encontrado");

  EXPECT_EQ(call("POST", "/api/wallets/" + a + "/positions/AAPL/move", Json{{"targetWalletId", b}}).status, 204);
  EXPECT_EQ(call("POST", "/api/wallets/" + a + "/positions/MSFT/move", Json{{"targetWalletId", c}}).status, 204);
  for (const auto& t : txs()) EXPECT_EQ(t.walletId, t.ticker == "AAPL" ? b : c);
  auto s = settings();
  // Three settings went in and two remain. A's AAPL alias followed the position to B, C kept its
  // own "Destino" for MSFT, and A's "Origen" was dropped rather than left behind.
  ASSERT_EQ(s.size(), 2u);
  for (const auto& o : s) {
    EXPECT_EQ(o.walletId, o.ticker == "AAPL" ? b : c);
    EXPECT_EQ(o.alias, o.ticker == "AAPL" ? "Manzana" : "Destino");
  }
}

TEST_F(PositionsTest, TransferCreatesTwoLinkedLegsCarryingTheCost) {
  std::string a = wallet("A");
  std::string b = wallet("B");
  // Two buys at different prices make the average cost differ from either price: (10 × 3 + 10 × 4)
  // / 20 = 3.5. The totals below depend on it.
  buy(a, "FONDO1", 10, 3, "2024-01-10");
  buy(a, "FONDO1", 10, 4, "2024-01-11");
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/FONDO1", Json{{"color", "#abcdef"}}).status, 204);
  // The padded, lower-case asset and the padded alias check normalisation: they come back as
  // FONDO2 and "Nuevo". Selling 5 for 7 keeps the two legs' quantities distinguishable.
  Reply r = transfer(a, "FONDO1",
                     {{"targetAsset", " fondo2 "},
                      {"targetWallet", b},
                      {"date", "2024-03-01"},
                      {"sellQty", 5},
                      {"buyQty", 7},
                      {"commission", 0.25},
                      {"marketPrice", 4.5},
                      {"targetAlias", " Nuevo "}});
  ASSERT_EQ(r.status, 201) << r.body.dump();
  const Json& out = r.body["salida"];
  const Json& in = r.body["entrada"];
  EXPECT_EQ(out["type"], "Traspaso salida");
  EXPECT_EQ(out["walletId"], a);
  EXPECT_EQ(out["ticker"], "FONDO1");
  EXPECT_EQ(out["qty"], 5);
  EXPECT_EQ(out["total"], 17.5);  // 5 × average 3.5
  EXPECT_EQ(out["notes"], "Traspaso → FONDO2");
  EXPECT_EQ(in["type"], "Traspaso entrada");
  EXPECT_EQ(in["walletId"], b);
  EXPECT_EQ(in["ticker"], "FONDO2");
  EXPECT_EQ(in["qty"], 7);
  // The arrival's price is the market price sent, but its total is not quantity × price (7 × 4.5 =
  // 31.5). It is the cost carried over plus the commission: 17.5 + 0.25 = 17.75.
  EXPECT_EQ(in["price"], 4.5);
  EXPECT_EQ(in["total"], 17.75);
  EXPECT_EQ(in["notes"], "Traspaso ← FONDO1");
  EXPECT_EQ(out["transferId"], r.body["transferId"]);
  EXPECT_EQ(in["transferId"], r.body["transferId"]);
  // Points into the local vector s, so s must stay alive and unmodified until the last check on
  // target.
  const AssetSetting* target = nullptr;
  auto s = settings();
  for (const auto& o : s) {
    if (o.walletId == b && o.ticker == "FONDO2") target = &o;
  }
  ASSERT_NE(target, nullptr);
  // The target's new setting has two sources: the colour is copied from FONDO1's setting in wallet
  // A, the alias comes from the request.
  EXPECT_EQ(target->color, "#abcdef");
  EXPECT_EQ(target->alias, "Nuevo");

  // Either leg refuses a single edit; the transfer is read and edited as a unit.
  const std::string transferId = r.body["transferId"];
  // out and in are references into r.body, so r must not be reassigned while they are in use; the
  // replies below go into separate variables for that reason.
  for (const Json* leg : {&out, &in}) {
    const std::string w = (*leg)["walletId"];
    Reply edit =
        call("PUT", "/api/wallets/" + w + "/transactions/" + (*leg)["id"].get<std::string>(), Json{{"qty", 1}});
    EXPECT_EQ(edit.status, 409);
    EXPECT_EQ(edit.body["error"], "Una pata de un traspaso no se edita suelta: edita el traspaso entero");
  }
  // Read here through the receiving wallet and edited further down through the sending one: both
  // wallets of the transfer give access to it, while an unrelated third wallet gets "not found".
  Reply read = call("GET", "/api/wallets/" + b + "/transfers/" + transferId);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.body["available"], 20);  // without this transfer's legs
  EXPECT_EQ(read.body["avg"], 3.5);
  EXPECT_EQ(call("GET", "/api/wallets/" + wallet("C") + "/transfers/" + transferId).body["error"],
            "Traspaso no encontrado");

  // Sells all 20 units, possible only because the transfer's own 5 are counted as available again;
  // otherwise 15 would be left. The cost becomes 20 × 3.5 = 70. An omitted commission goes back to
  // 0, unlike the omitted price, which is kept.
  Reply edited = call("PUT", "/api/wallets/" + a + "/transfers/" + transferId,
                      Json{{"sellQty", 20}, {"buyQty", 30}, {"date", "2024-03-02"}});
  ASSERT_EQ(edited.status, 200) << edited.body.dump();
  EXPECT_EQ(edited.body["salida"]["total"], 70);
  EXPECT_EQ(edited.body["salida"]["price"], 4.5);  // the stored price when none is sent
  EXPECT_EQ(edited.body["entrada"]["total"], 70);
  EXPECT_EQ(edited.body["entrada"]["commission"], 0);
  EXPECT_EQ(edited.body["entrada"]["date"], "2024-03-02");
  // One unit above the 20 available, the first whole number that has to be refused.
  Reply tooMuch = call("PUT", "/api/wallets/" + a + "/transfers/" + transferId,
                       Json{{"sellQty", 21}, {"buyQty", 30}, {"date", "2024-03-02"}});
  EXPECT_EQ(tooMuch.status, 400);
  EXPECT_EQ(tooMuch.body["error"], "sellQty debe estar entre 0 y la cantidad disponible");

  // Deleting one leg removes both.
  EXPECT_EQ(call("DELETE", "/api/wallets/" + b + "/transactions/" + in["id"].get<std::string>()).status, 204);
  for (const auto& t : txs()) EXPECT_FALSE(t.transferId.has_value());
  // The two original buys are what remains, so the deletion did not reach past the linked legs.
  EXPECT_EQ(txs().size(), 2u);
}

// A cleared colour in the source's setting is no colour to carry: without an alias the target
// gets no setting at all.
TEST_F(PositionsTest, TransferCarriesNoEmptyColour) {
  std::string a = wallet("A");
  buy(a, "FONDO1", 10, 3);
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/FONDO1", Json{{"color", ""}}).status, 204);
  // With no targetWallet the destination is the source wallet, so only the asset changes.
  ASSERT_EQ(transfer(a, "FONDO1", {{"targetAsset", "FONDO2"}, {"date", "2024-03-01"}, {"buyQty", 5}}).status, 201);
  auto s = settings();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ticker, "FONDO1");
}

// One row of the quantity table. An empty sellQty leaves the field out of the request, and legQty
// is compared only when the transfer is accepted, so refused rows put 0 there.
struct QuantityCase {
  const char* name;
  std::optional<double> sellQty;
  int status;
  double legQty;
};

class TransferQuantityTest : public PositionsTest, public ::testing::WithParamInterface<QuantityCase> {};

TEST_P(TransferQuantityTest, StaysWithinTheAvailableUnits) {
  std::string a = wallet("A");
  // The holding is 0.0000000005 short of 5, as fractional buys can leave it. Asking for 5 is
  // accepted within the tolerance, and the outgoing leg records the 5 requested rather than the
  // amount held.
  buy(a, "FONDO1", 4.9999999995, 2);
  Json body = {{"targetAsset", "FONDO2"}, {"date", "2024-03-01"}, {"buyQty", 1}};
  if (GetParam().sellQty) body["sellQty"] = *GetParam().sellQty;
  Reply r = transfer(a, "FONDO1", body);
  EXPECT_EQ(r.status, GetParam().status) << r.body.dump();
  // Branches on the actual status, not the expected one, so a wrong status is reported above and
  // the checks that follow still match the reply received.
  if (r.status == 201) {
    EXPECT_DOUBLE_EQ(r.body["salida"]["qty"].get<double>(), GetParam().legQty);
    EXPECT_EQ(r.body["entrada"]["walletId"], a);
  } else {
    EXPECT_EQ(r.body["error"], "sellQty debe estar entre 0 y la cantidad disponible");
    // Only the buy is stored: a refusal must not leave a single leg behind.
    EXPECT_EQ(txs().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Quantities, TransferQuantityTest,
                         ::testing::Values(QuantityCase{"WithinTolerance", 5, 201, 5},
                                           QuantityCase{"AboveAvailable", 5.1, 400, 0}, QuantityCase{"Zero", 0, 400, 0},
                                           QuantityCase{"WholeByDefault", std::nullopt, 201, 4.9999999995}),
                         [](const auto& info) { return std::string(info.param.name); });

// One refused request. body holds just the fields that differ from a valid transfer, so each row
// isolates one mistake.
struct TransferRefusal {
  const char* name;
  Json body;
  int status;
  const char* error;
};

class TransferRefusalTest : public PositionsTest, public ::testing::WithParamInterface<TransferRefusal> {};

TEST_P(TransferRefusalTest, WritesNothing) {
  std::string a = wallet("A");
  buy(a, "FONDO1", 5, 2);
  int saves = store_->saveCount();
  Json body = {{"targetAsset", "FONDO2"}, {"date", "2024-03-01"}, {"buyQty", 1}};
  // update() overwrites key by key and keeps nulls, so the NoDate row sends an explicit null date
  // instead of dropping the key.
  body.update(GetParam().body);
  // "path" is a key of this test, not a transfer field: it replaces the ticker in the URL so that
  // a row can name a position the wallet does not hold. Other rows fall back to FONDO1.
  Reply r = transfer(a, body.value("path", std::string("FONDO1")), body);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.body["error"], GetParam().error);
  EXPECT_EQ(store_->saveCount(), saves);
}

// SameAssetSameWallet sends "fondo1" with no targetWallet: it is refused only because the asset is
// upper-cased and the wallet defaults to the source before the two are compared.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TransferRefusalTest,
    ::testing::Values(
        TransferRefusal{"NoTargetAsset", {{"targetAsset", " "}}, 400, "Se requiere targetAsset"},
        TransferRefusal{
            "SameAssetSameWallet", {{"targetAsset", "fondo1"}}, 400, "El destino debe ser otro activo u otra cartera"},
        TransferRefusal{"NoDate", {{"date", nullptr}}, 400, "Se requiere date"},
        TransferRefusal{"NoBuyQty", {{"buyQty", nullptr}}, 400, "buyQty debe ser > 0"},
        TransferRefusal{"UnknownWallet", {{"targetWallet", "nada"}}, 404, "Cartera de destino no encontrada"},
        TransferRefusal{"NoPosition", {{"path", "OTRO"}}, 404, "Posición de origen no encontrada"},
        TransferRefusal{"CommissionText", {{"commission", "uno"}}, 400, "commission debe ser un número"},
        TransferRefusal{"MarketPriceObject", {{"marketPrice", Json::object()}}, 400, "marketPrice debe ser un número"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionsTest, DeleteAndRenamePositions) {
  std::string a = wallet("A");
  std::string b = wallet("B");
  buy(a, "AAPL", 1, 1);
  buy(a, "MSFT", 1, 1);
  buy(b, "AAPL", 1, 1);
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"alias", "x"}}).status, 204);
  EXPECT_EQ(call("DELETE", "/api/wallets/" + a + "/positions/AAPL").status, 204);
  auto left = txs();
  // Of three buys, A's MSFT and B's AAPL stay: deleting a position is limited to its wallet, even
  // when another wallet holds the same ticker. A's AAPL setting goes with it.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(settings().empty());

  Reply empty = call("POST", "/api/wallets/" + a + "/positions/MSFT/rename", Json{{"newTicker", " "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body["error"], "Se requiere newTicker");
  EXPECT_EQ(call("POST", "/api/wallets/" + b + "/positions/AAPL/rename", Json{{"newTicker", " apple "}}).status, 204);
  // The new name was trimmed and upper-cased to APPLE. A row still called AAPL would mean that B's
  // transactions were not rewritten.
  for (const auto& t : txs()) EXPECT_TRUE(t.ticker == "APPLE" || t.ticker == "MSFT") << t.ticker;
}

// One row of the manual-price table: whether wallet B also marks the asset as manual, and how many
// of the two stored prices should survive when A stops doing so.
struct ManualCase {
  const char* name;
  bool otherWalletManual;
  size_t rowsLeft;
};

class ManualPriceTest : public PositionsTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualPriceTest, SwitchingOffDropsHandEnteredPricesUnlessStillManualElsewhere) {
  std::string a = wallet("A");
  std::string b = wallet("B");
  // The setting is posted as "piso" while the prices are stored under "PISO", so the clean-up
  // works only if the ticker's case is normalised.
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/piso", Json{{"manualPrice", true}}).status, 204);
  ASSERT_EQ(
      call("POST", "/api/wallets/" + b + "/overrides/PISO", Json{{"manualPrice", GetParam().otherWalletManual}}).status,
      204);
  {
    // The braces end the lock's scope before the next API call; only the direct database write
    // needs it.
    CoreLock lock;
    db::writePrices("PISO", {{"2024-01-01", 100, std::nullopt}, {"2024-02-01", 110, std::nullopt}});
  }
  EXPECT_EQ(call("POST", "/api/wallets/" + a + "/overrides/piso", Json{{"manualPrice", false}}).status, 204);
  CoreLock lock;
  // Price rows are keyed by ticker and not by wallet, so dropping them while B still relies on
  // hand-entered prices would lose B's data too.
  EXPECT_EQ(db::readPrices("PISO").size(), GetParam().rowsLeft);
}

INSTANTIATE_TEST_SUITE_P(Wallets, ManualPriceTest,
                         ::testing::Values(ManualCase{"OnlyManualWallet", false, 0},
                                           ManualCase{"AnotherWalletStillManual", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionsTest, SettingsListFieldsAndLogos) {
  std::string a = wallet("A");
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL",
                 Json{{"color", "#111"}, {"letter", "A"}, {"sector", "Tecnología"}, {"transferable", true}})
                .status,
            204);
  // A second post merges into the first: colour, letter and transferable stay, the alias is added,
  // and the empty sector clears the stored one, which is then listed as null.
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"sector", ""}, {"alias", "Apple"}}).status,
            204);
  // Text where a boolean is expected is refused, and the null manualPrice in the listing below
  // confirms that nothing of it was stored.
  Reply bad = call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"manualPrice", "sí"}});
  EXPECT_EQ(bad.status, 400);
  {
    CoreLock lock;
    // MSFT has an image but no setting in this wallet; NOPE has a row without an image. The
    // listing must include the first and leave out the second.
    db::writeLogos(
        {{"MSFT", "image/png", "\x89PNG", std::nullopt}, {"NOPE", std::nullopt, std::nullopt, std::nullopt}});
  }
  Reply r = call("GET", "/api/wallets/" + a + "/overrides");
  ASSERT_EQ(r.status, 200);
  // Compares the whole object, so adding or removing a field in the route's answer breaks this
  // check on purpose.
  EXPECT_EQ(r.body["AAPL"], Json({{"color", "#111"},
                                  {"letter", "A"},
                                  {"alias", "Apple"},
                                  {"sector", nullptr},
                                  {"transferable", true},
                                  {"manualPrice", nullptr},
                                  {"logo", nullptr},
                                  {"hasLogo", false}}));
  EXPECT_EQ(r.body["MSFT"], Json({{"hasLogo", true}}));
  EXPECT_FALSE(r.body.contains("NOPE"));
}

}  // namespace
}  // namespace corvena::testing

namespace corvena::testing {
namespace {

// Adds a fake Yahoo server to the fixture so that refreshes download from prepared charts and the
// tests can count requests per path.
class PriceRefreshTest : public PositionsTest {
 protected:
  // The fake is put into the environment before the base set-up, so the API starts with it already
  // in place. TearDown goes the other way, keeping the fake alive until the base has finished.
  void SetUp() override {
    yahoo_ = std::make_unique<fakes::FakeYahoo>();
    yahoo_->useInEnvironment();
    PositionsTest::SetUp();
  }
  void TearDown() override {
    PositionsTest::TearDown();
    yahoo_.reset();
  }
  std::unique_ptr<fakes::FakeYahoo> yahoo_;
};

TEST_F(PriceRefreshTest, CashOnlyWalletHasNothingToRefresh) {
  std::string a = wallet("Caja", {{"cash", true}});
  tx(a, {{"date", "2024-01-02"}, {"type", "Ingreso"}, {"qty", 500}, {"price", 0}});
  // Interest carries a ticker, DEPO, but buys no units of it, so it must not cause a download. The
  // zero request counts below check this beyond the empty answer.
  tx(a, {{"date", "2024-01-03"}, {"type", "Interés"}, {"ticker", "DEPO"}, {"qty", 2}, {"price", 0}});
  Reply r = call("POST", "/api/wallets/" + a + "/prices/refresh");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"updated", Json::array()}, {"message", "No hay tickers en este wallet"}}));
  EXPECT_EQ(yahoo_->count("/v8/finance/chart/DEPO"), 0);
  EXPECT_EQ(yahoo_->count("/v8/finance/chart/EFECTIVO"), 0);
}

TEST_F(PriceRefreshTest, EachPricedTickerIsDownloadedNewestFirstAndFailuresListed) {
  fakes::FakeChart aapl;
  aapl.meta = {{"longName", "Apple Inc."}, {"instrumentType", "EQUITY"}, {"currency", "USD"}};
  aapl.monthly = {{"2024-04-01", 170}, {"2024-05-01", 180}};
  // Only AAPL gets a chart. NADA has none, which makes its download the failing one.
  yahoo_->setChart("AAPL", aapl);
  std::string a = wallet("Bolsa");
  buy(a, "AAPL", 1, 150, "2024-01-02");
  buy(a, "NADA", 1, 10, "2024-03-02");
  buy(a, "PISO", 1, 1000, "2024-01-01");
  // DIVI appears only in a dividend and PISO is priced by hand, so of the four tickers in the
  // wallet just AAPL and NADA are refreshed.
  tx(a, {{"date", "2024-04-02"}, {"type", "Dividendo"}, {"ticker", "DIVI"}, {"qty", 2}, {"price", 0}});
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/PISO", Json{{"manualPrice", true}}).status, 204);

  Reply r = call("POST", "/api/wallets/" + a + "/prices/refresh");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["updated"].size(), 2u) << r.body.dump();
  // NADA was bought in March and AAPL in January, so NADA comes first. A failed ticker keeps its
  // place in the list with price 0, an empty date and an error text, and does not stop the next
  // one.
  const Json& missing = r.body["updated"][0];
  EXPECT_EQ(missing["ticker"], "NADA");
  EXPECT_EQ(missing["price"], 0);
  EXPECT_EQ(missing["date"], "");
  EXPECT_TRUE(missing["error"].is_string());
  // The price and date are those of the latest monthly close, 180 on 1 May; count is the number of
  // closes received, which matches the two rows stored.
  EXPECT_EQ(r.body["updated"][1], Json({{"ticker", "AAPL"}, {"price", 180}, {"date", "2024-05-01"}, {"count", 2}}));
  CoreLock lock;
  EXPECT_EQ(db::readPrices("AAPL").size(), 2u);
  EXPECT_EQ(db::readTickerNames()["AAPL"], "Apple Inc.");
}

}  // namespace
}  // namespace corvena::testing
