// Shared set-up for the database suites: a pinned clock, the core lock, a fresh live database
// per test, and database images built by the tests themselves.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/db/byte_store.h"
#include "core/db/db.h"

namespace corvena::testing_db {

inline constexpr const char* kStartIso = "2024-05-01T10:20:30.123Z";

// An image made by running `sql` on an empty SQLite database (old shapes, broken fixtures).
inline std::string imageFromSql(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "fixture SQL failed: " << (err ? err : "");
    sqlite3_free(err);
  }
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  sqlite3_free(bytes);
  sqlite3_close(db);
  return out;
}

class DbTest : public ::testing::Test {
 public:
  void TearDown() override {
    db::closeDb();
    db::setWriteHook(nullptr);
  }

  // Opens the live database on a memory store holding `bytes` (nothing = a new database).
  std::shared_ptr<MemoryByteStore> open(std::optional<std::string> bytes = std::nullopt) {
    auto store = std::make_shared<MemoryByteStore>(std::move(bytes));
    Status st = db::initDb(store);
    EXPECT_TRUE(st.ok()) << st.message();
    return store;
  }

  // The image of a current database filled by `populate` (run on a live database of its own).
  std::string buildDatabase(const std::function<void()>& populate, std::optional<int> stampVersion = std::nullopt) {
    open();
    populate();
    if (stampVersion) db::runStatement("UPDATE schema_version SET version = ?", {*stampVersion});
    std::string bytes = db::serialize();
    db::closeDb();
    return bytes;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*msFromIso(kStartIso));
  ScopedCoreEnv env_{CoreOptions{clock_}};
  CoreLock lock_;
};

inline Wallet wallet(const std::string& id, const std::string& name, const std::string& createdAt,
                     const std::string& user = "ana") {
  Wallet w;
  w.id = id;
  w.name = name;
  w.createdAt = createdAt;
  w.userId = user;
  return w;
}

inline Transaction tx(const std::string& id, const std::string& walletId, const std::string& date,
                      const std::string& type, const std::string& ticker, double qty, double price, double total) {
  Transaction t;
  t.id = id;
  t.walletId = walletId;
  t.date = date;
  t.type = type;
  t.ticker = ticker;
  t.qty = qty;
  t.price = price;
  t.total = total;
  return t;
}

}  // namespace corvena::testing_db
