// The user's own routes through the Local API: account details, password change, settings and
// the cross-wallet lists; and the password hash itself.
#include <gtest/gtest.h>

#include "core/api/password.h"
#include "core/db/db.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

class AccountTest : public ApiTest {
 protected:
  // Only hash and salt of the stored user are replaced; its other fields are written back as read.
  // A failed ASSERT_TRUE leaves this helper, not the test that called it.
  void setPassword(const std::string& password) {
    CoreLock lock;
    auto user = db::readUser("local");
    ASSERT_TRUE(user);
    user->salt = api::newPasswordSalt();
    user->passHash = api::hashPassword(password, user->salt);
    db::createUser(*user);
  }
  // Reads the database afresh on each call, so a test can compare what is stored before and after
  // a request. It relies on the "local" user existing after start-up.
  User user() {
    CoreLock lock;
    return *db::readUser("local");
  }
};

// A null error marks a case where the change must succeed.
struct PasswordCase {
  const char* name;
  const char* current;
  const char* next;
  int status;
  const char* error;
};

// AccountTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PasswordTest : public AccountTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, ChecksCurrentBeforeLength) {
  setPassword("secreto-viejo");
  // Kept to show that a refused change leaves the stored hash alone and an accepted one replaces
  // it.
  const std::string before = user().passHash;
  Reply r = call("POST", "/api/account/password", Json{{"current", GetParam().current}, {"next", GetParam().next}});
  EXPECT_EQ(r.status, GetParam().status);
  if (GetParam().error) {
    EXPECT_EQ(r.body["error"], GetParam().error);
    EXPECT_EQ(user().passHash, before);
  } else {
    User u = user();
    EXPECT_NE(u.passHash, before);
    // Verifies with the salt read together with the hash, so the check holds whether or not the
    // change renewed the salt.
    EXPECT_TRUE(api::verifyPassword(GetParam().next, u.passHash, u.salt));
  }
}

// The first case breaks both rules at once, and the message shows which is tested first. Seven
// characters is one below the minimum; "ñañañaña" is exactly eight, though twelve bytes in UTF-8.
// The names become part of the test names, where gtest accepts no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Changes, PasswordTest,
                         ::testing::Values(PasswordCase{"WrongCurrentWinsOverShortNext", "otra", "corta", 400,
                                                        "Contraseña actual incorrecta"},
                                           PasswordCase{"SevenCharacters", "secreto-viejo", "1234567", 400,
                                                        "La nueva contraseña debe tener al menos 8 caracteres"},
                                           PasswordCase{"EightAccentedCharacters", "secreto-viejo", "ñañañaña", 204,
                                                        nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The new password is long enough, so the refusal can only come from the current one: an empty
// text must not match the stored "!".
TEST_F(AccountTest, TheStartUpUserMatchesNoPassword) {
  Reply r = call("POST", "/api/account/password", Json{{"current", ""}, {"next", "una-clave-larga"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Contraseña actual incorrecta");
  EXPECT_EQ(user().passHash, "!");
}

TEST_F(AccountTest, DetailsKeepATrimmedEmailAndRefuseAMalformedOne) {
  Reply start = call("GET", "/api/account");
  EXPECT_EQ(start.body, Json({{"username", "local"}, {"displayName", ""}, {"email", ""}}));
  Reply set = call("PUT", "/api/account", Json{{"email", "  ana@example.es "}, {"displayName", " Ana "}});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, Json({{"username", "local"}, {"displayName", "Ana"}, {"email", "ana@example.es"}}));
  // In turn: a domain without a dot, a space inside, nothing before the at sign, and nothing after
  // the last dot.
  for (const char* bad : {"ana@example", "ana @x.es", "@x.es", "ana@example."}) {
    Reply r = call("PUT", "/api/account", Json{{"email", bad}, {"displayName", "Otra"}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body["error"], "Correo electrónico no válido");
  }
  // Each refused request also carried the name "Otra"; finding "Ana" shows that none of it was
  // stored.
  EXPECT_EQ(user().displayName, "Ana");
  // An empty email clears the stored one, which the answer shows as "" and the database as no
  // value. The name was not sent, so it must stay.
  Reply cleared = call("PUT", "/api/account", Json{{"email", ""}});
  EXPECT_EQ(cleared.body["email"], "");
  EXPECT_EQ(user().email, std::nullopt);
  EXPECT_EQ(user().displayName, "Ana");
}

TEST_F(AccountTest, SettingsStoreAnyJsonAndNullWhenAbsent) {
  EXPECT_EQ(call("GET", "/api/settings/preferences").body, Json({{"value", nullptr}}));
  Json prefs = {{"language", "es"}, {"showHints", true}, {"list", {1, 2}}};
  EXPECT_EQ(call("PUT", "/api/settings/preferences", Json{{"value", prefs}}).status, 204);
  EXPECT_EQ(call("GET", "/api/settings/preferences").body["value"], prefs);
  // A body without "value" stores JSON null, which then reads the same as a setting never written;
  // the check on the stored text below tells them apart.
  EXPECT_EQ(call("PUT", "/api/settings/preferences", Json::object()).status, 204);
  EXPECT_EQ(call("GET", "/api/settings/preferences").body, Json({{"value", nullptr}}));
  {
    CoreLock lock;
    EXPECT_EQ(db::readUserSetting("local", "preferences"), "null");
    // Written straight to the database to get a stored text that is not JSON; reading it must
    // answer 500.
    db::writeUserSetting("local", "roto", "{no es json");
  }
  EXPECT_EQ(call("GET", "/api/settings/roto").status, 500);
}

TEST_F(AccountTest, CrossWalletListsCoverOnlyTheUsersWallets) {
  std::string a = wallet("Bolsa");
  buy(a, "AAPL", 2, 10, "2024-01-10");
  buy(a, "MSFT", 1, 5, "2024-02-10");
  tx(a, {{"date", "2024-03-01"}, {"type", "Dividendo"}, {"ticker", "AAPL"}, {"qty", 1.5}, {"price", 0}});
  ASSERT_EQ(call("POST", "/api/wallets/" + a + "/overrides/AAPL", Json{{"alias", "Apple"}, {"letter", "Ap"}}).status,
            204);
  {
    // The other user's wallet goes in through the database, since wallets made by the routes
    // belong to the local user. The write functions take the whole list, hence read, append and
    // write back.
    CoreLock lock;
    auto wallets = db::readWallets();
    Wallet other;
    other.id = "ajena";
    other.name = "Ajena";
    other.userId = "otra";
    other.createdAt = "2024-01-01";
    wallets.push_back(other);
    db::writeWallets(wallets);
    auto txs = db::readTransactions();
    Transaction t;
    t.id = "x";
    t.walletId = "ajena";
    // Later than the user's own entries, so if it leaked it would come first and raise the count
    // from 3 to 4.
    t.date = "2024-05-01";
    t.type = "Compra";
    t.ticker = "TSLA";
    t.qty = 1;
    t.price = 1;
    t.total = 1;
    txs.push_back(t);
    db::writeTransactions(txs);
  }
  Reply all = call("GET", "/api/transactions");
  ASSERT_EQ(all.body.size(), 3u);
  // Newest first: the March dividend, the February purchase, the January purchase.
  EXPECT_EQ(all.body[0]["date"], "2024-03-01");
  EXPECT_EQ(all.body[2]["date"], "2024-01-10");

  // The date falls between the February purchase and the March dividend, so only the two purchases
  // remain.
  Reply activity = call("GET", "/api/activity?asOf=2024-02-15");
  ASSERT_EQ(activity.body.size(), 2u);
  EXPECT_EQ(activity.body[0]["ticker"], "MSFT");
  EXPECT_EQ(activity.body[1]["alias"], "Apple");
  EXPECT_EQ(activity.body[1]["wallet"], "Bolsa");

  Reply search = call("GET", "/api/search");
  ASSERT_EQ(search.body["wallets"].size(), 1u);
  EXPECT_EQ(search.body["wallets"][0],
            Json({{"id", a}, {"name", "Bolsa"}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}}));
  // AAPL and MSFT only; the other user's TSLA must not appear.
  ASSERT_EQ(search.body["positions"].size(), 2u);
  const Json& apple = search.body["positions"][0];
  EXPECT_EQ(apple["ticker"], "AAPL");
  EXPECT_EQ(apple["walletName"], "Bolsa");
  EXPECT_EQ(apple["alias"], "Apple");
  EXPECT_EQ(apple["letter"], "Ap");
  // MSFT has no override, so its alias is null and not a copy of the ticker.
  EXPECT_EQ(search.body["positions"][1]["alias"], nullptr);
}

}  // namespace
}  // namespace corvena::testing
