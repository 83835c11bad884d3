// The pure rules under the wallet and account routes: the position basis a transfer carries
// and the password hash.
#include "core/api/wallet_rules.h"

#include <gtest/gtest.h>

#include "core/api/password.h"

namespace corvena::testing {
namespace {

// Calls the password functions and the transfer basis directly, with no server or database. The
// password test fixes the stored form, prefix, iteration count and hex digest joined by dollar
// signs, and checks that verification needs the same password, salt and complete digest. The basis
// tests replay short transaction histories and compare the units held and their average cost with
// values worked out by hand.
TEST(PasswordHash, MatchesTheKnownPbkdf2VectorAndItsOwnForm) {
  // PBKDF2-HMAC-SHA-256, "passwd" / "salt", one iteration: the first 32 bytes of RFC 7914's vector.
  EXPECT_EQ(api::hashPassword("passwd", "salt", 1),
            "pbkdf2$1$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  std::string salt = api::newPasswordSalt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(salt, api::newPasswordSalt());
  std::string hash = api::hashPassword("contraseña", salt);
  EXPECT_EQ(hash.rfind("pbkdf2$210000$", 0), 0u);
  EXPECT_EQ(hash.size(), std::string("pbkdf2$210000$").size() + 64);
  EXPECT_TRUE(api::verifyPassword("contraseña", hash, salt));
  EXPECT_FALSE(api::verifyPassword("contrasena", hash, salt));
  EXPECT_FALSE(api::verifyPassword("contraseña", hash, api::newPasswordSalt()));
  EXPECT_FALSE(api::verifyPassword("contraseña", hash.substr(0, hash.size() - 1), salt));
  EXPECT_FALSE(api::verifyPassword("", "!", ""));
  // A count that is not a number means the usual count.
  EXPECT_TRUE(api::verifyPassword("passwd", "pbkdf2$x$" + api::hashPassword("passwd", "salt").substr(14), "salt"));
}

struct BasisCase {
  const char* name;
  std::vector<Transaction> txs;
  double qty;
  double avg;
};

// The total stays 0 unless a case gives one, so a case that relies on it has to state it. The
// wallet defaults to the one the test asks for.
Transaction basisTx(const char* date, const char* type, double qty, double price, double total = 0,
                    const char* wallet = "w") {
  Transaction t;
  t.walletId = wallet;
  t.date = date;
  t.type = type;
  t.ticker = "T";
  t.qty = qty;
  t.price = price;
  t.total = total;
  return t;
}

class TransferBasisTest : public ::testing::TestWithParam<BasisCase> {};

// The wallet and ticker asked for are fixed; rows of another wallet are there to be skipped.
TEST_P(TransferBasisTest, ReplaysTheWalletsTicker) {
  api::TransferBasis b = api::transferBasis(GetParam().txs, "w", "T");
  EXPECT_NEAR(b.qty, GetParam().qty, 1e-12);
  EXPECT_NEAR(b.avg, GetParam().avg, 1e-12);
}

// Buys average (10 × 2 + 10 × 4) / 20 = 3, where the totals with commission would give 3.3.
// Selling 3 of 2 units stops at 0 and leaves the average at 5. A transfer in has price 0, so its
// total of 30 counts: (10 + 30) / 2 = 20. A split by 3 turns 2 units at 9 into 6 at 3, keeping the
// cost of 18; a split of 0 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Histories, TransferBasisTest,
    ::testing::Values(
        BasisCase{"BuysWeighByPriceNotCommission",
                  {basisTx("2024-01-02", "Compra", 10, 4, 45), basisTx("2024-01-01", "Compra", 10, 2, 21)},
                  20,
                  3},
        BasisCase{"SalesFloorAtZeroAndKeepAverage",
                  {basisTx("2024-01-01", "Compra", 2, 5), basisTx("2024-01-02", "Venta", 3, 9)},
                  0,
                  5},
        BasisCase{"TransferInWeighsItsTotal",
                  {basisTx("2024-01-01", "Compra", 1, 10), basisTx("2024-01-02", "Traspaso entrada", 1, 0, 30)},
                  2,
                  20},
        BasisCase{
            "SplitScalesBoth", {basisTx("2024-01-01", "Compra", 2, 9), basisTx("2024-01-02", "Split", 3, 0)}, 6, 3},
        BasisCase{"OtherWalletsAndKindsIgnored",
                  {basisTx("2024-01-01", "Compra", 2, 9), basisTx("2024-01-01", "Compra", 5, 1, 0, "x"),
                   basisTx("2024-01-02", "Dividendo", 0, 0, 4), basisTx("2024-01-03", "Split", 0, 0)},
                  2,
                  9}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::testing
