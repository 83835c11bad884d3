// Table operations on the live database: record round trips, whole-table writes that fail
// part-way, the persist rule and write batches, the write hook, and the ticker-keyed tables.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace corvena {
namespace {

using testing_db::DbTest;
using testing_db::tx;
using testing_db::wallet;

TEST_F(DbTest, RecordsRoundTripWithTheirOptionalFields) {
  auto store = open();
  // The last argument leaves the user empty, and the wallet is read back as belonging to the
  // legacy user.
  Wallet w = wallet("w1", "Broker", "2024-02-01", "");
  w.owner = "Ana y Luis";
  w.cash = true;
  Wallet older = wallet("w0", "Fondos", "2023-01-01");
  db::writeWallets({w, older});
  auto wallets = db::readWallets();
  ASSERT_EQ(wallets.size(), 2u);
  // w0 was written second but is read first, because 2023-01-01 comes before 2024-02-01.
  EXPECT_EQ(wallets[0].id, "w0");  // by creation date
  EXPECT_EQ(wallets[1].userId, kLegacyUserName);
  EXPECT_EQ(wallets[1].owner, std::optional<std::string>("Ana y Luis"));
  EXPECT_TRUE(wallets[1].cash);
  EXPECT_FALSE(wallets[0].cash);
  EXPECT_EQ(wallets[0].owner, std::nullopt);

  Transaction a = tx("t1", "w1", "2024-01-02", "Dividendo", "SAN", 0, 0, 8.5);
  a.withholding = 1.5;
  a.notes = "cupón";
  Transaction b = tx("t2", "w1", "2024-03-01", "Traspaso salida", "SAN", 2, 4, 8);
  b.transferId = "x1";
  b.lockedUntil = "2025-01-01";
  db::writeTransactions({a, b});
  auto txs = db::readTransactions();
  ASSERT_EQ(txs.size(), 2u);
  // Transactions are read in the opposite order to wallets: t2 of March comes before t1 of
  // January.
  EXPECT_EQ(txs[0].id, "t2");  // newest first
  EXPECT_EQ(txs[0].transferId, std::optional<std::string>("x1"));
  EXPECT_EQ(txs[0].lockedUntil, std::optional<std::string>("2025-01-01"));
  EXPECT_EQ(txs[1].withholding, std::optional<double>(1.5));
  EXPECT_EQ(txs[1].notes, std::optional<std::string>("cupón"));
  EXPECT_EQ(txs[1].transferId, std::nullopt);

  AssetSetting s{"w1", "SAN", "#ff0000", std::nullopt, "Santander", std::nullopt, std::nullopt, true, false};
  // The two flags are set by name after the positional list, so the checks below do not depend on
  // the position of each flag.
  s.manualPrice = true;
  s.transferable = false;
  db::writeOverrides({s});
  auto overrides = db::readOverrides();
  ASSERT_EQ(overrides.size(), 1u);
  EXPECT_EQ(overrides[0].manualPrice, std::optional<bool>(true));
  // A stored false must come back as false and not as an absent value, since the field has three
  // states.
  EXPECT_EQ(overrides[0].transferable, std::optional<bool>(false));
  EXPECT_EQ(overrides[0].letter, std::nullopt);
  EXPECT_EQ(db::manualPriceTickers(), (std::set<std::string>{"SAN"}));
  // The start-up save plus the writes of wallets, transactions and overrides make 4. The reads in
  // between add none.
  EXPECT_EQ(store->saveCount(), 4);  // start-up, then one per whole-table write

  // The scope starts from the user's wallets and gathers what hangs from them: w1 brings both
  // transactions and the one override, while w0 belongs to "ana" and stays out.
  auto scope = db::userScope(kLegacyUserName);
  EXPECT_EQ(scope.ids, (std::set<std::string>{"w1"}));
  EXPECT_EQ(scope.txs.size(), 2u);
  EXPECT_EQ(scope.overrides.size(), 1u);
  EXPECT_TRUE(db::ownsWallet(kLegacyUserName, "w1"));
  EXPECT_FALSE(db::ownsWallet("ana", "w1"));
  EXPECT_EQ(db::countUserWallets("ana"), 1);
  EXPECT_EQ(db::countWallets(), 2);
}

// Each whole-table write is given a list whose second row breaks a key constraint.
struct BrokenWriteCase {
  const char* name;
  // Must be repeatable: the test runs it again at the end, over the rows it wrote the first time.
  std::function<void()> writeGood;
  // The first row has to be valid and different from the good one, so that a write which stopped
  // half-way would show in the rendering.
  std::function<void()> writeBroken;
  std::function<std::string()> read;  // a rendering of what the table holds
};

class WholeTableWriteFailure : public DbTest, public testing::WithParamInterface<BrokenWriteCase> {};

// The first bad row is met after the old rows were due to be replaced, so passing means that the
// whole replacement was undone, not just the failing insert.
TEST_P(WholeTableWriteFailure, LeavesThePreviousRowsAndSavesNothing) {
  auto store = open();
  GetParam().writeGood();
  const std::string before = GetParam().read();
  // Taken after the good write, so start-up and that write are already counted.
  const int saves = store->saveCount();
  EXPECT_THROW(GetParam().writeBroken(), db::DbError);
  // For Wallets the rendering is "a1", the first id and the count. Keeping the first broken row
  // would give "b1".
  EXPECT_EQ(GetParam().read(), before);
  EXPECT_EQ(store->saveCount(), saves);
  GetParam().writeGood();  // no savepoint was left open
  // A savepoint left open by the failure would make this write misbehave. It must work and save
  // exactly once.
  EXPECT_EQ(store->saveCount(), saves + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WholeTableWriteFailure,
    testing::Values(
        BrokenWriteCase{"Wallets", [] { db::writeWallets({wallet("a", "A", "2024-01-01")}); },
                        [] {
                          // Both wallets have the id "b", so the second one breaks the primary key
                          // after the first was acceptable.
                          db::writeWallets({wallet("b", "B", "2024-01-01"), wallet("b", "B again", "2024-01-02")});
                        },
                        [] { return db::readWallets().front().id + std::to_string(db::countWallets()); }},
        BrokenWriteCase{"Transactions",
                        [] { db::writeTransactions({tx("t1", "a", "2024-01-01", "Compra", "SAN", 1, 2, 2)}); },
                        [] {
                          db::writeTransactions({tx("t2", "a", "2024-01-01", "Compra", "SAN", 1, 2, 2),
                                                 tx("t2", "a", "2024-01-02", "Venta", "SAN", 1, 2, 2)});
                        },
                        [] { return std::to_string(db::readTransactions().size()) + db::readTransactions()[0].id; }},
        BrokenWriteCase{"Overrides",
                        [] {
                          db::writeOverrides({AssetSetting{"a", "SAN"}});
                        },
                        [] {
                          // The key is the wallet and ticker together, so two settings for "BBVA"
                          // in wallet "a" collide.
                          db::writeOverrides({AssetSetting{"a", "BBVA"}, AssetSetting{"a", "BBVA"}});
                        },
                        [] { return db::readOverrides().front().ticker + std::to_string(db::readOverrides().size()); }},
        BrokenWriteCase{
            "Prices",
            [] {
              db::writePrices("SAN", {{"2024-01-01", 3}});
            },
            [] {
              // Prices are keyed by ticker and date: a second close for the same day is refused
              // here, whereas mergePrices would overwrite it.
              db::writePrices("SAN", {{"2024-01-02", 4}, {"2024-01-02", 5}});
            },
            [] { return db::readPrices("SAN").front().date + std::to_string(db::readPrices("SAN").size()); }},
        BrokenWriteCase{"SectorWeights",
                        [] {
                          db::writeSectorWeights("SAN", {{"banca", 90}});
                        },
                        [] {
                          // The same sector twice for one ticker breaks the key, although the
                          // weights add up to 100.
                          db::writeSectorWeights("SAN", {{"seguros", 50}, {"seguros", 50}});
                        },
                        [] { return db::readSectorWeights("SAN").front().sector; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, NestedBatchesSaveOnceAtTheOutermostEnd) {
  auto store = open();
  int persisted = 0;
  // Registered after start-up, so the first save is not counted. The returned function removes the
  // callback again.
  auto unregister = db::onPersist([&] { ++persisted; });
  db::batchWrites([&] {
    db::writePrices("SAN", {{"2024-01-01", 3}});
    db::batchWrites([&] {
      db::writePrices("BBVA", {{"2024-01-01", 6}});
      db::setTickerName("BBVA", "BBVA");
    });
    // The inner batch has ended, but saving waits for the outermost one, so the three writes are
    // still held back.
    EXPECT_EQ(store->saveCount(), 1);  // only the start-up save so far
  });
  EXPECT_EQ(store->saveCount(), 2);
  // The callback follows saves, not writes: three writes in one batch call it once.
  EXPECT_EQ(persisted, 1);
  db::batchWrites([] { db::readWallets(); });  // nothing written: nothing saved
  EXPECT_EQ(store->saveCount(), 2);
  unregister();
  db::setTickerName("SAN", "Santander");
  EXPECT_EQ(store->saveCount(), 3);
  // After unregistering, the save still happens but the counter stays where it was.
  EXPECT_EQ(persisted, 1);
}

TEST_F(DbTest, ABatchThatThrowsStillSavesAndPassesTheErrorOn) {
  auto store = open();
  // The inner batch finishes its write and then the outer one throws. The write has already
  // changed the live database, so the outer batch must save it before the error goes on to the
  // caller.
  EXPECT_THROW(db::batchWrites([] {
                 db::batchWrites([] { db::writePrices("SAN", {{"2024-01-01", 3}}); });
                 throw std::runtime_error("fallo a mitad");
               }),
               std::runtime_error);
  EXPECT_EQ(store->saveCount(), 2);
  ASSERT_TRUE(store->bytes());
  // If the depth had stayed above zero, this write would wait for a batch end that never comes and
  // the count would remain at 2.
  db::writePrices("SAN", {{"2024-01-02", 4}});  // the batch depth is back at zero
  EXPECT_EQ(store->saveCount(), 3);
}

// The hook follows changes made through the write functions and runStatement. Reads, including
// free SQL through queryRows, leave it alone.
TEST_F(DbTest, WriteHookRunsAfterWritesOnly) {
  open();
  int hooks = 0;
  db::setWriteHook([&] { ++hooks; });
  db::readWallets();
  db::queryRows("SELECT * FROM price_history");
  EXPECT_EQ(hooks, 0);
  db::runStatement("INSERT INTO asset_names (ticker, name) VALUES (?, ?)", {"SAN", "Santander"});
  EXPECT_EQ(hooks, 1);
  // Writing an empty list still counts as a write, since it replaces whatever the table held.
  db::writeTransactions({});
  db::mergePrices("SAN", {{"2024-01-01", 1}});
  db::deleteLogo("SAN");
  // One from the statement and three from the calls after it. deleteLogo runs the hook although
  // there is no such logo and although it does not save by itself.
  EXPECT_EQ(hooks, 4);
}

TEST_F(DbTest, RenameTickerEverywhereKeepsTheNewTickersRows) {
  auto store = open();
  db::writeTransactions({tx("t1", "w1", "2024-01-01", "Compra", "OLD", 1, 2, 2)});
  // w1 has settings for both tickers and w2 for OLD alone, which covers the clash and the plain
  // rename.
  db::writeOverrides({AssetSetting{"w1", "OLD", "#111111"}, AssetSetting{"w1", "NEW", "#222222"},
                      AssetSetting{"w2", "OLD", "#333333"}});
  db::writePrices("OLD", {{"2024-01-01", 1}, {"2024-01-02", 2}});
  db::writePrices("NEW", {{"2024-01-03", 3}});
  db::setTickerName("OLD", "Old name");
  db::addWatchlistItem({"OLD"});
  const int saves = store->saveCount();

  db::renameTickerEverywhere("OLD", "NEW");
  // Transactions, settings, prices and names all change, yet the store receives one image, so no
  // half-renamed state is saved.
  EXPECT_EQ(store->saveCount(), saves + 1);
  EXPECT_EQ(db::readTransactions()[0].ticker, "NEW");
  std::map<std::string, std::string> colourByWallet;
  for (auto& s : db::readOverrides()) {
    EXPECT_EQ(s.ticker, "NEW");
    colourByWallet[s.walletId] = *s.color;
  }
  // In w1 the setting NEW already had wins and OLD's is dropped. In w2 nothing is in the way, so
  // OLD's setting takes the new ticker and keeps its colour.
  EXPECT_EQ(colourByWallet, (std::map<std::string, std::string>{{"w1", "#222222"}, {"w2", "#333333"}}));
  // NEW already had prices: OLD's are dropped, not merged.
  ASSERT_EQ(db::readPrices("NEW").size(), 1u);
  EXPECT_TRUE(db::readPrices("OLD").empty());
  // NEW had no name row: OLD's is renamed.
  EXPECT_EQ(db::readTickerNames(), (std::map<std::string, std::string>{{"NEW", "Old name"}}));
  EXPECT_EQ(db::readWatchlist()[0].ticker, "OLD");  // followed assets are not touched

  // An empty new ticker and a rename to itself are ignored: neither one saves.
  db::renameTickerEverywhere("NEW", "");
  db::renameTickerEverywhere("NEW", "NEW");
  EXPECT_EQ(store->saveCount(), saves + 1);
}

TEST_F(DbTest, PricesMergeByDateAndReplaceTheRecentTail) {
  open();
  // Given out of date order on purpose: reading sorts them. The optional third value is the
  // adjusted close.
  db::writePrices("SAN", {{"2024-01-03", 3}, {"2024-01-01", 1, 0.9}});
  EXPECT_EQ(db::readPrices("SAN").front().date, "2024-01-01");
  EXPECT_EQ(db::readPrices("SAN").front().adjClose, std::optional<double>(0.9));
  // Merging overwrites the day that exists, 3 becoming 30, adds the missing one and leaves the
  // first untouched.
  db::mergePrices("SAN", {{"2024-01-03", 30}, {"2024-01-02", 2}});
  // Shows each price as day=close: substr(8) keeps the "03" of "2024-01-03", and the close is cut
  // to a whole number.
  auto rendered = [] {
    std::string s;
    for (auto& r : db::readPrices("SAN")) s += r.date.substr(8) + "=" + std::to_string(int(r.close)) + " ";
    return s;
  };
  EXPECT_EQ(rendered(), "01=1 02=2 03=30 ");
  // Everything from the first given date onwards is replaced: the 2nd becomes 20 and the 3rd
  // disappears because it is not in the new list, while the 1st is older and stays.
  db::replaceRecent("SAN", {{"2024-01-02", 20}});
  EXPECT_EQ(rendered(), "01=1 02=20 ");
  // An empty list gives no date to start from, so nothing is removed.
  db::replaceRecent("SAN", {});
  EXPECT_EQ(rendered(), "01=1 02=20 ");
  db::deletePriceRow("SAN", "2024-01-01");
  EXPECT_EQ(rendered(), "02=20 ");
  db::writePrices("BBVA", {{"2024-01-01", 5}});
  // One entry per ticker, in alphabetical order and not in the order of writing. Writing BBVA's
  // prices left SAN's in place.
  EXPECT_EQ(db::listPriceTickers(), (std::vector<std::string>{"BBVA", "SAN"}));
}

TEST_F(DbTest, TickerTypesPreferTheUsersChoice) {
  open();
  db::setTickerTypeAuto("SAN", "accion");
  db::setTickerTypeAuto("VWCE", "etf");
  // The user's type is kept beside the automatic one, not over it, which is what lets it be undone
  // below.
  db::setTickerType("VWCE", "fondo");
  db::setTickerName("SAN", "Santander");
  // A row with an empty name is left out when names are read, so callers see no entry instead of a
  // blank.
  db::setTickerName("EMPTY", "");
  EXPECT_EQ(db::readTickerTypes(), (std::map<std::string, std::string>{{"SAN", "accion"}, {"VWCE", "fondo"}}));
  EXPECT_EQ(db::readTickerNames(), (std::map<std::string, std::string>{{"SAN", "Santander"}}));
  // Clearing the user's choice uncovers the automatic type again, so VWCE goes from "fondo" back
  // to "etf".
  db::setTickerType("VWCE", std::nullopt);
  EXPECT_EQ(db::readTickerTypes().at("VWCE"), "etf");
  EXPECT_EQ(db::readTickerTypeDetail().at("SAN").typeAuto, std::optional<std::string>("accion"));
}

TEST_F(DbTest, ReAddingAFollowedAssetClearsItsBadge) {
  auto store = open();
  // The ticker is given in lower case and stored in upper case, so the updates below find it as
  // AAPL.
  db::addWatchlistItem({"aapl", "nota", "Por el dividendo", "2024-04-30", 170.5, "USD"});
  db::updateWatchlistItem("AAPL", {.letter = "A", .color = "#00ff00", .logo = "apple"});
  auto item = db::readWatchlist().at(0);
  EXPECT_EQ(item.ticker, "AAPL");
  EXPECT_EQ(item.letter, std::optional<std::string>("A"));
  db::updateWatchlistItem("AAPL", {.label = ""});  // an empty value stores NULL
  EXPECT_EQ(db::readWatchlist().at(0).label, std::nullopt);
  const int saves = store->saveCount();
  // A patch with no fields set changes nothing and so does not save.
  db::updateWatchlistItem("AAPL", {});
  EXPECT_EQ(store->saveCount(), saves);

  // Adding an asset that is already followed starts it afresh: the letter, colour and logo set
  // above are cleared and the new label is stored.
  db::addWatchlistItem({"AAPL", std::nullopt, "Otra vez"});
  item = db::readWatchlist().at(0);
  EXPECT_EQ(item.letter, std::nullopt);
  EXPECT_EQ(item.color, std::nullopt);
  EXPECT_EQ(item.logo, std::nullopt);
  EXPECT_EQ(item.label, std::optional<std::string>("Otra vez"));
  // The test clock was not moved, so the added date must equal its start time.
  EXPECT_EQ(item.addedAt, testing_db::kStartIso);
}

TEST_F(DbTest, BenchmarksInflationSettingsAndReports) {
  open();
  db::addBenchmarkIndex("^gspc", "S&P 500");
  // Moving the clock gives each index its own time of adding, and the order checked below depends
  // on it.
  clock_->advance(1000);
  db::addBenchmarkIndex("^IBEX", std::nullopt);
  clock_->advance(1000);
  db::addBenchmarkIndex("^GSPC", "S&P");  // re-adding moves it to the end
  auto indices = db::readBenchmarkIndices();
  // Three additions leave two rows, because "^gspc" and "^GSPC" become the same ticker.
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_EQ(indices[1].ticker, "^GSPC");
  EXPECT_EQ(indices[1].label, std::optional<std::string>("S&P"));
  db::removeBenchmarkIndex("^ibex");
  EXPECT_EQ(db::readBenchmarkIndices().size(), 1u);

  db::mergeInflationRates({{"ES", 2023, 3.5}, {"ES", 2022, 8.4}, {"PT", 2022, 7.8}});
  // Rates are keyed by country and year: 3.1 replaces the 3.5 of 2023, and the 8.4 of 2022 stays.
  db::mergeInflationRates({{"ES", 2023, 3.1}});
  auto es = db::readInflationRates("ES");
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].year, 2022);
  EXPECT_DOUBLE_EQ(es[1].rate, 3.1);

  // The value is kept as the text it was given, inner quotes included; nothing here interprets it.
  db::writeUserSetting("ana", "density", "\"compacta\"");
  EXPECT_EQ(db::readUserSetting("ana", "density"), std::optional<std::string>("\"compacta\""));
  EXPECT_EQ(db::readUserSetting("luis", "density"), std::nullopt);

  db::createReport({"r1", "ana", "Fallo", "No carga", std::nullopt, "2024-01-01T00:00:00.000Z"});
  db::createReport({"r2", "ana", "Sugerencia", "Modo oscuro", "{}", "2024-02-01T00:00:00.000Z"});
  // The delete needs both the id and its owner to match, and a mismatch is silent instead of an
  // error.
  db::deleteReport("r1", "luis");  // another user's id: nothing
  auto reports = db::readReports("ana");
  ASSERT_EQ(reports.size(), 2u);
  // r1 was created first, so newest-first reading puts r2 at the front.
  EXPECT_EQ(reports[0].id, "r2");
  db::deleteReport("r1", "ana");
  EXPECT_EQ(db::readReports("ana").size(), 1u);
}

TEST_F(DbTest, UsersAreFoundByLowerCasedName) {
  open();
  EXPECT_EQ(db::readFirstUsername(), std::nullopt);
  db::createUser({"Luis", "!", "", "2024-02-01T00:00:00.000Z"});
  // Added second but with an earlier creation date, so the first user is not simply the first one
  // inserted.
  db::createUser({"ANA", "hash", "salt", "2024-01-01T00:00:00.000Z", "Ana", std::nullopt});
  // Stored from "ANA" and looked up as "Ana": both are lowered to "ana", while the display name
  // keeps its capital.
  auto ana = db::readUser("Ana");
  ASSERT_TRUE(ana);
  EXPECT_EQ(ana->username, "ana");
  EXPECT_EQ(ana->displayName, std::optional<std::string>("Ana"));
  EXPECT_EQ(db::readFirstUsername(), std::optional<std::string>("ana"));
}

TEST_F(DbTest, SectorsAndLogosUpperCaseTheirTicker) {
  auto store = open();
  db::writeSectorWeights("san", {{"banca", 80}, {"seguros", 20}});
  EXPECT_TRUE(db::hasSectorMeta("SAN"));
  EXPECT_EQ(db::readSectorWeights("San").front().sector, "banca");
  // Writing the weights also records the fetch time, in milliseconds of the test clock, and
  // hasSectorMeta then reports the ticker as known.
  EXPECT_EQ(db::sectorFetchedAt().at("SAN"), clock_->nowMs());
  EXPECT_EQ(db::readAllSectorWeights().at("SAN").size(), 2u);

  // The length is given because the bytes contain a zero, where the plain string constructor would
  // stop.
  const std::string png("\x89PNG\0\x01", 6);
  // Three kinds of row: a real image, a ticker without any image, and data that is not an image.
  db::writeLogos({{"san", "image/png", png, "logos/san.png"},
                  {"NONE", std::nullopt, std::nullopt, std::nullopt},
                  {"HTML", "text/html", "<html>", std::nullopt}});
  auto logo = db::readLogo("SAN");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->data, std::optional<std::string>(png));  // bytes kept whole
  EXPECT_EQ(db::findLogoByPath("logos/san.png")->contentType, std::optional<std::string>("image/png"));
  auto status = db::logoStatus();
  EXPECT_EQ(status.size(), 2u);  // not the text/html row
  EXPECT_TRUE(status.at("SAN").ok);
  // A ticker without an image still has a status, so "tried and not found" can be told from "never
  // tried".
  EXPECT_FALSE(status.at("NONE").ok);
  const int saves = store->saveCount();
  db::deleteLogo("san");
  // Deleting a logo changes the live database but starts no save of its own.
  EXPECT_EQ(store->saveCount(), saves);  // reaches storage with the next save
  EXPECT_FALSE(db::readLogo("SAN"));
}

// The live database is reached only with the core lock, and a write batch never spans a wait:
// debug and sanitizer builds stop at once when a caller breaks either rule.
TEST_F(DbTest, TheLockRulesAreChecked) {
  if (!kLockChecks) GTEST_SKIP() << "lock rules are checked in debug and sanitizer builds";
  open();
  // This style runs each death test in a fresh process instead of a bare fork, which matters once
  // other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        detail::CoreUnlock unlocked;
        (void)db::readWallets();
      },
      "la base de datos");
  // The lock is held when the batch begins. Waiting would release it with the batch half done, so
  // the check stops the program.
  EXPECT_DEATH(db::batchWrites([] { waitUnlocked([] {}); }), "no cruza una espera");
  // The deaths above happened in child processes, so the batch depth and the lock here are as they
  // were.
  db::batchWrites([] { db::writeWallets({wallet("w1", "Uno", "2024-01-01")}); });
  waitUnlocked([] {});  // outside a batch a wait is fine
  EXPECT_EQ(db::readWallets().size(), 1u);
}

}  // namespace
}  // namespace corvena
