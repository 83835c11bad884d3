// One change of several tables: every write stays, or, when the work throws part-way, none does
// and the stored image is the one from before, byte for byte.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/db/db_fixture.h"

namespace corvena::testing_db {
namespace {

class WriteTogetherTest : public DbTest {};

TEST_F(WriteTogetherTest, AThrowPartWayUndoesEveryWrite) {
  auto store = open();
  db::writeWallets({wallet("w1", "Bolsa", "2024-01-01", "local")});
  db::writeTransactions({tx("t1", "w1", "2024-01-02", "Compra", "ACME", 1, 10, 10)});
  const std::string before = db::serialize();
  const int saves = store->saveCount();

  EXPECT_THROW(
      db::writeTogether([&] {
        db::writeWallets({wallet("w1", "Bolsa", "2024-01-01", "local"), wallet("w2", "Nueva", "2024-06-01", "local")});
        db::writeTransactions({tx("t1", "w1", "2024-01-02", "Compra", "ACME", 1, 10, 10),
                               tx("t2", "w2", "2024-06-02", "Compra", "ACME", 2, 10, 20)});
        db::mergePrices("ACME", {PriceRow{"2024-06-02", 10, std::nullopt}});
        throw std::runtime_error("disco lleno");
      }),
      std::runtime_error);
  EXPECT_EQ(db::readWallets().size(), 1u);
  EXPECT_EQ(db::readTransactions().size(), 1u);
  EXPECT_TRUE(db::readPrices("ACME").empty());
  EXPECT_EQ(db::serialize(), before);
  EXPECT_LE(store->saveCount(), saves + 1);  // at most one image, and that one is the old content
  EXPECT_EQ(store->bytes(), before);

  const int afterFailure = store->saveCount();
  db::writeTogether([&] {
    db::writeWallets({wallet("w1", "Bolsa", "2024-01-01", "local"), wallet("w2", "Nueva", "2024-06-01", "local")});
    db::mergePrices("ACME", {PriceRow{"2024-06-02", 10, std::nullopt}});
  });
  EXPECT_EQ(db::readWallets().size(), 2u);
  EXPECT_EQ(db::readPrices("ACME").size(), 1u);
  EXPECT_EQ(store->saveCount(), afterFailure + 1);  // two tables, one image
  EXPECT_EQ(store->bytes(), db::serialize());
}

}  // namespace
}  // namespace corvena::testing_db
