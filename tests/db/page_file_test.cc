// The live database's in-memory page file: snapshots stay as taken while the database goes on
// changing, they reopen as the database they were, and the stores write them to the same bytes
// as the joined image.
#include "core/db/page_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/atomic_file.h"
#include "core/db/coalescing_writer.h"
#include "core/db/file_store.h"
#include "core/db/sqlite_util.h"
#include "tests/db/db_fixture.h"

namespace corvena::testing_db {
namespace {

// A connection on a page file with a table of `rows` rows of ~200 bytes (many chunks).
sqlite3* filled(int rows) {
  auto opened = db::pages::open({});
  EXPECT_TRUE(opened.ok()) << opened.message();
  sqlite3* conn = *opened;
  db::sql::exec(conn, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
  db::sql::exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(rows) + ") INSERT INTO t SELECT i, printf('%0200d', i) FROM n");
  return conn;
}

int64_t scalar(sqlite3* conn, const std::string& sql) {
  db::sql::Stmt st(conn, sql);
  EXPECT_TRUE(st.step());
  return st.int64(0);
}

TEST(PageFile, ASnapshotKeepsItsBytesWhileTheDatabaseChangesAndReopensAsItWas) {
  sqlite3* conn = filled(2000);
  const DbImage snapshot = *db::pages::snapshot(conn);
  const std::string taken = snapshot.bytes();
  ASSERT_GT(snapshot.pieceCount(), 10u);  // the table spans many chunks
  ASSERT_EQ(taken, db::sql::serializeHandle(conn));

  // Every kind of change: rows rewritten in place, the file growing, the file shrinking.
  db::sql::exec(conn, "UPDATE t SET body = upper(body) || 'x' WHERE id % 7 = 0");
  db::sql::exec(conn, "INSERT INTO t SELECT id + 5000, body FROM t WHERE id <= 300");
  const DbImage grown = *db::pages::snapshot(conn);
  db::sql::exec(conn, "DELETE FROM t WHERE id > 1000");
  db::sql::exec(conn, "VACUUM");
  const std::string shrunk = db::sql::serializeHandle(conn);
  ASSERT_LT(shrunk.size(), taken.size());

  EXPECT_TRUE(snapshot == taken);
  EXPECT_EQ(snapshot.bytes(), taken);
  EXPECT_NE(grown.bytes(), taken);

  auto reopened = db::pages::open(taken);
  ASSERT_TRUE(reopened.ok()) << reopened.message();
  EXPECT_EQ(scalar(*reopened, "SELECT count(*) FROM t"), 2000);
  EXPECT_EQ(scalar(*reopened, "SELECT count(*) FROM t WHERE body LIKE '%x'"), 0);
  auto later = db::pages::open(grown.bytes());
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(scalar(*later, "SELECT count(*) FROM t"), 2300);
  EXPECT_EQ(scalar(*later, "SELECT count(*) FROM t WHERE body LIKE '%x'"), 2000 / 7 + 300 / 7);
  db::sql::Stmt check(conn, "PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.text(0), "ok");

  db::sql::close(*reopened);
  db::sql::close(*later);
  db::sql::close(conn);
}

TEST(PageFile, BytesThatAreNotADatabaseAreRefused) {
  auto opened = db::pages::open(std::string(5000, 'x'));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), "file is not a database");
}

TEST(PageFile, ASnapshotIsWrittenToTheSameFileAsTheJoinedImage) {
  char tmpl[] = "/tmp/corvena-pages-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  sqlite3* conn = filled(1500);
  const DbImage snapshot = *db::pages::snapshot(conn);
  ASSERT_TRUE(writeFileAtomically(dir + "/pieces.db", snapshot).ok());
  ASSERT_TRUE(writeFileAtomically(dir + "/joined.db", snapshot.bytes()).ok());
  auto pieces = readWholeFile(dir + "/pieces.db");
  auto joined = readWholeFile(dir + "/joined.db");
  ASSERT_TRUE(pieces.ok() && joined.ok());
  EXPECT_EQ(**pieces, **joined);
  EXPECT_EQ(**pieces, db::sql::serializeHandle(conn));
  db::sql::close(conn);
  std::filesystem::remove_all(dir);
}

// The writer thread reads a snapshot while the connection goes on writing: what it writes is the
// snapshot as taken (ThreadSanitizer watches the chunks the two threads share).
TEST(PageFile, TheWriterThreadReadsASnapshotWhileTheDatabaseKeepsWriting) {
  sqlite3* conn = filled(1000);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  std::vector<std::string> written;
  CoalescingWriter writer(
      [&](const DbImage& image) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        written.push_back(image.bytes());
        return Status::Ok();
      },
      nullptr);

  const std::string first = db::sql::serializeHandle(conn);
  writer.submit(*db::pages::snapshot(conn));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // The write is in flight, holding the snapshot: the database changes every chunk meanwhile.
  db::sql::exec(conn, "UPDATE t SET body = 'cambiado ' || id");
  const std::string second = db::sql::serializeHandle(conn);
  writer.submit(*db::pages::snapshot(conn));
  db::sql::exec(conn, "DELETE FROM t WHERE id % 2 = 0");
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  writer.flush();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], first);
  EXPECT_EQ(written[1], second);
  EXPECT_NE(second, db::sql::serializeHandle(conn));
  db::sql::close(conn);
}

// Through the live database: each save hands the store a snapshot equal to the serialised
// database at that moment, and a plain file store writes exactly those bytes.
TEST(PageFile, TheLiveDatabaseSavesSnapshotsThatAFileStoreWritesAsTheyAre) {
  char tmpl[] = "/tmp/corvena-live-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ScopedCoreEnv env{CoreOptions{std::make_shared<ManualClock>(*msFromIso(kStartIso))}};
  CoreLock lock;
  auto store = std::make_shared<FileByteStore>(dir);
  ASSERT_TRUE(db::initDb(store).ok());
  db::writeWallets({wallet("w1", "Bolsa", "2024-01-01", "local")});
  std::vector<Transaction> txs;
  for (int i = 0; i < 400; ++i)
    txs.push_back(tx("t" + std::to_string(i), "w1", "2024-01-02", "Compra", "ACME", 1, 10, 10));
  db::writeTransactions(txs);
  store->flush();
  auto stored = readWholeFile(store->path());
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(**stored, db::serialize());

  db::closeDb();
  ASSERT_TRUE(db::initDb(std::make_shared<FileByteStore>(dir)).ok());
  EXPECT_EQ(db::readTransactions().size(), 400u);
  db::closeDb();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvena::testing_db
