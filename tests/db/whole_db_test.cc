// Whole-database operations: snapshots, fingerprints, inventories, and replacing or merging
// the live content from a foreign database.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace corvena {
namespace {

using testing_db::DbTest;
using testing_db::imageFromSql;
using testing_db::tx;
using testing_db::wallet;

// The foreign side: two wallets, a transfer between them, settings, prices, a user.
void populateForeign() {
  // Both wallets belong to "otro", not to the live user "ana", so the tests can see whether an
  // import rewrites the owner.
  db::writeWallets({wallet("fw1", "Broker", "2023-01-01", "otro"), wallet("fw2", "Cripto", "2023-02-01", "otro")});
  Transaction out = tx("ft1", "fw1", "2023-03-01", "Traspaso salida", "BTC", 1, 100, 100);
  Transaction in = tx("ft2", "fw2", "2023-03-01", "Traspaso entrada", "BTC", 1, 100, 100);
  // The two legs of the transfer are tied together only by this shared value, so an import that
  // renames it must rename both alike.
  out.transferId = in.transferId = "old-transfer";
  // The last row names wallet "gone", which no wallet row has. Replacing keeps it, while merging
  // leaves it out.
  db::writeTransactions({out, in, tx("ft3", "fw1", "2023-01-05", "Compra", "BTC", 2, 90, 180),
                         tx("orphan", "gone", "2023-01-06", "Compra", "ETH", 1, 1, 1)});
  // The second setting also hangs on the absent wallet "gone", so a merge can carry over only the
  // first.
  db::writeOverrides({AssetSetting{"fw1", "BTC", "#f7931a"}, AssetSetting{"gone", "ETH", "#000000"}});
  db::writePrices("BTC", {{"2023-03-01", 100}});
  // The stored value includes its own quote marks, so comparisons need them too. This key exists
  // on both sides, "density" only here and "theme" only on the live side, which gives one case for
  // each way settings can meet.
  db::writeUserSetting("otro", "brandfetch", "\"clave-de-fuera\"");
  db::writeUserSetting("otro", "density", "\"amplia\"");
  db::createUser({"otro", "!", "", "2023-01-01T00:00:00.000Z"});
}

// The live side: one wallet with one buy, a local user, local settings, a price.
void populateLive() {
  db::writeWallets({wallet("lw1", "Mi cartera", "2024-01-01", "ana")});
  db::writeTransactions({tx("lt1", "lw1", "2024-01-02", "Compra", "SAN", 10, 4, 40)});
  // Same symbol and date as the foreign price but 99 instead of 100, so the close that is read
  // back tells which side won.
  db::writePrices("BTC", {{"2023-03-01", 99}});
  db::writeUserSetting("ana", "brandfetch", "\"clave-local\"");
  db::writeUserSetting("ana", "theme", "\"oscuro\"");
  db::createUser({"ana", "!", "", "2024-01-01T00:00:00.000Z"});
}

TEST_F(DbTest, ReplaceFromForeignKeepsLocalOnlyDataAndStampsTheUser) {
  // The db functions take no database handle, so the foreign image is finished before open()
  // brings up the live database.
  std::string foreign = buildDatabase(populateForeign);
  auto store = open();
  populateLive();
  int hooks = 0;
  db::setWriteHook([&] { ++hooks; });
  // Taken after populating, so that only saves made by the replacement count.
  const int saves = store->saveCount();

  Status st = db::replaceFromForeign(foreign, "ana");
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(store->backups().size(), 1u);
  EXPECT_EQ(store->backups()[0].first, "antes-de-sincronizar");
  // Wallets, transactions, prices and settings all change, yet the store receives a single image.
  // The hook below has only a lower bound, as its exact number of calls is not part of the
  // contract.
  EXPECT_EQ(store->saveCount(), saves + 1);
  EXPECT_GE(hooks, 1);

  auto wallets = db::readWallets();
  ASSERT_EQ(wallets.size(), 2u);
  for (auto& w : wallets) EXPECT_EQ(w.userId, "ana");
  EXPECT_EQ(wallets[0].id, "fw1");
  // ft1, ft2, ft3 and the orphan: a replacement takes the rows as they are, without checking that
  // their wallet exists.
  EXPECT_EQ(db::readTransactions().size(), 4u);
  EXPECT_DOUBLE_EQ(db::readPrices("BTC").at(0).close, 100);
  // Settings follow three rules here: "brandfetch" keeps the local value even though the foreign
  // side has one, "density" moves from "otro" to "ana", and "theme" disappears because the foreign
  // side lacks it.
  EXPECT_EQ(db::readUserSetting("ana", "brandfetch"), std::optional<std::string>("\"clave-local\""));
  EXPECT_EQ(db::readUserSetting("ana", "density"), std::optional<std::string>("\"amplia\""));
  EXPECT_EQ(db::readUserSetting("ana", "theme"), std::nullopt);
  EXPECT_EQ(db::readUserSetting("otro", "density"), std::nullopt);
  EXPECT_TRUE(db::readUser("ana"));  // users are local-only
  EXPECT_FALSE(db::readUser("otro"));
}

TEST_F(DbTest, ReplaceWithoutABackupOfExistingDataReplacesNothing) {
  std::string foreign = buildDatabase(populateForeign);
  auto store = open();
  populateLive();
  // With the backup failing, the replacement has to stop before its first write, so the live
  // wallet is still there afterwards.
  store->failBackups("sin espacio");
  Status st = db::replaceFromForeign(foreign, "ana");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "No se pudo hacer la copia de seguridad");
  EXPECT_EQ(db::readWallets().at(0).id, "lw1");
}

TEST_F(DbTest, MergeAddsForeignWalletsAsCopiesWithFreshIds) {
  std::string foreign = buildDatabase(populateForeign);
  auto store = open();
  populateLive();
  auto added = db::mergeForeignAsCopies(foreign, "ana", "iPad");
  ASSERT_TRUE(added.ok()) << added.message();
  // The result counts copied wallets, not rows: three transactions come along too and are not
  // included.
  EXPECT_EQ(*added, 2);
  EXPECT_EQ(store->backups().at(0).first, "antes-de-sincronizar");

  // The copies get ids that the test cannot predict, so wallets are found by name through this
  // map.
  std::map<std::string, std::string> nameById;
  for (auto& w : db::readWallets()) {
    EXPECT_EQ(w.userId, "ana");
    nameById[w.id] = w.name;
  }
  // lw1 plus two copies. Equal ids would collapse in the map, so the size also proves that they
  // are distinct. It is asserted before the [] lookups because those insert a missing key.
  ASSERT_EQ(nameById.size(), 3u);
  EXPECT_EQ(nameById["lw1"], "Mi cartera");
  std::set<std::string> names;
  for (auto& [id, name] : nameById) names.insert(name);
  EXPECT_TRUE(names.count("Broker (iPad)") && names.count("Cripto (iPad)"));
  EXPECT_FALSE(nameById.count("fw1"));

  std::vector<Transaction> legs;
  for (auto& t : db::readTransactions()) {
    EXPECT_NE(t.id, "orphan");  // its wallet was not copied
    EXPECT_TRUE(nameById.count(t.walletId)) << t.walletId;
    // Only the legs of a transfer carry a transferId, so the plain buys are passed over.
    if (t.transferId) legs.push_back(t);
  }
  // lt1 plus the copies of ft1, ft2 and ft3.
  EXPECT_EQ(db::readTransactions().size(), 4u);
  ASSERT_EQ(legs.size(), 2u);
  // The pair stays linked under a new shared id. Reusing the old one would tie the copies to any
  // other import of the same transfer.
  EXPECT_EQ(legs[0].transferId, legs[1].transferId);
  EXPECT_NE(*legs[0].transferId, "old-transfer");
  EXPECT_NE(legs[0].walletId, legs[1].walletId);

  auto overrides = db::readOverrides();
  ASSERT_EQ(overrides.size(), 1u);
  // The setting follows its wallet: its walletId is the fresh id of the copy, not "fw1".
  EXPECT_EQ(nameById[overrides[0].walletId], "Broker (iPad)");
  EXPECT_DOUBLE_EQ(db::readPrices("BTC").at(0).close, 99);  // on a key conflict the live row stays
  // Unlike a replacement, a merge brings over no user settings.
  EXPECT_EQ(db::readUserSetting("ana", "density"), std::nullopt);
}

// The image comes from a function because building it needs the fixture, which exists only once
// the test runs. The last field is the error code that both import paths must return.
struct MismatchCase {
  const char* name;
  std::function<std::string(DbTest&)> bytes;
  const char* code;
};

class ForeignSchemaMismatch : public DbTest, public testing::WithParamInterface<MismatchCase> {};

// The foreign side with one statement applied to it.
std::function<std::string(DbTest&)> withForeign(const std::string& sql) {
  // sql is captured by value since this function is stored with the test parameters and called
  // long after the argument is gone.
  return [sql](DbTest& t) {
    return t.buildDatabase([&] {
      populateForeign();
      // Runs after the rows are written, because the UPDATE statements need existing rows to
      // change.
      db::runStatement(sql);
    });
  };
}

TEST_P(ForeignSchemaMismatch, IsRefusedAndLeavesTheLiveDatabase) {
  std::string bytes = GetParam().bytes(*this);
  auto store = open();
  populateLive();
  // One baseline serves both calls: the replacement and the merge run in turn on the same live
  // database, and neither may alter a byte, save an image or even take a backup.
  const std::string before = db::serialize();
  const int saves = store->saveCount();

  Status replaced = db::replaceFromForeign(bytes, "ana");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().code, GetParam().code);
  auto merged = db::mergeForeignAsCopies(bytes, "ana", "x");
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().code, GetParam().code);
  EXPECT_EQ(db::serialize(), before);
  EXPECT_EQ(store->saveCount(), saves);
  EXPECT_TRUE(store->backups().empty());
}

// The accepted schema is 12, so 13 is "newer" and 11 "older". SQLite reads 9e999 as infinity, and
// keeps 'mucho' and x'00' as text and blob even in a numeric column. In the product case qty times
// price gives 1e26. The negative close shows that the bound applies to magnitude.
INSTANTIATE_TEST_SUITE_P(
    Foreign, ForeignSchemaMismatch,
    testing::Values(
        MismatchCase{"Schema13", [](DbTest& t) { return t.buildDatabase(populateForeign, 13); }, "newer"},
        MismatchCase{"Schema11", [](DbTest& t) { return t.buildDatabase(populateForeign, 11); }, "older"},
        MismatchCase{"Unversioned", [](DbTest&) { return imageFromSql("CREATE TABLE wallets (id TEXT);"); }, "invalid"},
        MismatchCase{"NotADatabase", [](DbTest&) { return std::string(2048, 'z'); }, "invalid"},
        MismatchCase{"Empty", [](DbTest&) { return std::string(); }, "invalid"},
        // Figures a writer here would refuse: the copy is refused whole.
        MismatchCase{"InfiniteTotal", withForeign("UPDATE transactions SET total = 9e999 WHERE id = 'ft3'"),
                     db::kForeignFiguresError},
        MismatchCase{"TextPrice", withForeign("UPDATE transactions SET price = 'mucho' WHERE id = 'ft1'"),
                     db::kForeignFiguresError},
        MismatchCase{"ProductBeyondTheBound",
                     withForeign("UPDATE transactions SET qty = 1e13, price = 1e13 WHERE id = 'ft3'"),
                     db::kForeignFiguresError},
        MismatchCase{"BlobWithholding", withForeign("UPDATE transactions SET withholding = x'00' WHERE id = 'ft2'"),
                     db::kForeignFiguresError},
        MismatchCase{"PriceRowBeyondTheBound", withForeign("UPDATE price_history SET close = -2e13"),
                     db::kForeignFiguresError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, SnapshotLeavesOutLocalOnlyTables) {
  open();
  populateLive();
  // Together with the user from populateLive, this logo and the report below give each local-only
  // table a row, otherwise the zero counts would prove nothing.
  db::writeLogos({{"SAN", "image/png", "png", std::nullopt}});
  db::createReport({"r1", "ana", "Fallo", "x", std::nullopt, "2024-01-01T00:00:00.000Z"});
  db::Snapshot snap = db::syncSnapshot();
  EXPECT_EQ(snap.schema, 12);
  // Opening the snapshot as a foreign database also shows that another installation could import
  // it. The emptied tables must still exist, or the count queries would fail.
  auto foreign = db::openForeignDatabase(snap.bytes);
  ASSERT_TRUE(foreign.ok());
  for (const char* table : {"users", "reports", "asset_logos"}) {
    EXPECT_EQ(foreign->query(std::string("SELECT count(*) AS n FROM ") + table)[0]["n"], 0) << table;
  }
  EXPECT_EQ(foreign->query("SELECT count(*) AS n FROM wallets")[0]["n"], 1);
  EXPECT_EQ(foreign->query("SELECT version FROM schema_version")[0]["version"], 12);
  EXPECT_TRUE(db::readUser("ana"));  // the live database keeps them
  EXPECT_TRUE(db::readLogo("SAN"));
}

TEST_F(DbTest, FingerprintFollowsTheFingerprintedTablesOnly) {
  open();
  populateLive();
  const std::string first = db::contentFingerprint();
  EXPECT_EQ(db::contentFingerprint(), first);
  db::writePrices("SAN", {{"2024-01-01", 4}});  // prices are not fingerprinted
  EXPECT_EQ(db::contentFingerprint(), first);
  auto txs = db::readTransactions();
  // A change of one cent, from 40 to 40.01, is enough to give a different fingerprint.
  txs[0].total = 40.01;
  db::writeTransactions(txs);
  const std::string second = db::contentFingerprint();
  EXPECT_NE(second, first);
  db::writeUserSetting("ana", "theme", "\"claro\"");
  EXPECT_NE(db::contentFingerprint(), second);
  // npos means that no character falls outside digits and lower-case letters.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST_F(DbTest, InventoriesAndTheirDifference) {
  std::string foreign = buildDatabase(populateForeign);
  open();
  populateLive();
  auto live = db::idInventory();
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->wallets, (std::vector<std::string>{"lw1"}));
  // With bytes the inventory reads that image, without them the live database. The orphan is
  // counted, as ids are listed without looking at their wallet.
  auto cloud = db::idInventory(foreign);
  ASSERT_TRUE(cloud.ok());
  EXPECT_EQ(cloud->transactions.size(), 4u);
  // A valid SQLite file without the expected tables is reported as an error, not as an empty
  // inventory.
  auto bad = db::idInventory(imageFromSql("CREATE TABLE x (id TEXT);"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "invalid");

  db::IdInventory local{{"w1", "w2", "known"}, {"t1"}};
  db::IdInventory other{{"w2", "w3"}, {"t1", "t2", "t3"}};
  // Each side counts the ids that the other lacks, after dropping those in the third argument.
  // That one list covers wallets and transactions alike.
  auto d = db::inventoryDifference(local, other, {"known", "t3"});
  EXPECT_EQ(d.local.wallets, 1);  // w1 (known is ignored)
  EXPECT_EQ(d.local.transactions, 0);
  EXPECT_EQ(d.cloud.wallets, 1);       // w3
  EXPECT_EQ(d.cloud.transactions, 1);  // t2 (t3 is known)
  // Counts the live rows lw1 and lt1; the hand-made inventories above never touch the database.
  auto counts = db::recordCounts();
  EXPECT_EQ(counts.wallets, 1);
  EXPECT_EQ(counts.transactions, 1);
}

}  // namespace
}  // namespace corvena
