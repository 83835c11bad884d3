// The /api/sync routes as the interface calls them: the backup file end to end, and the
// engine's answers before sync is switched on.
#include <gtest/gtest.h>

#include "core/api/sync_service.h"
#include "core/db/db.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

// Sends requests to the backup and sync routes and checks the replies together with what the
// database then holds. The two backup tests share one path: store a wallet with a purchase, ask
// for the backup text, delete the wallet, then send the text back. The delete has to fall between
// backup and restore, because an empty wallet list is what tells a refused restore from an applied
// one. The last test questions the engine while sync is off.
constexpr const char* kPassphrase = "una frase bien larga";

class SyncRoutes : public ApiTest {
 protected:
  // The engine is reset through a free function, so its state is not a member of the fixture; the
  // reset runs before the base class takes its own setup down.
  void TearDown() override {
    api::resetSyncEngine();
    ApiTest::TearDown();
  }
};

TEST_F(SyncRoutes, BackupFileMadeAndRestoredThroughTheRoutes) {
  std::string id = wallet("Broker");
  buy(id, "SAN", 10, 4);
  Reply made = call("POST", "/api/sync/backup", Json{{"passphrase", kPassphrase}});
  ASSERT_EQ(made.status, 200) << made.body.dump();
  EXPECT_EQ(made.body["name"], "corvena-copia-2024-06-15.corvenabak");
  const std::string text = made.body["text"];
  // With position 0, rfind can match at the start alone, so this is a prefix check.
  EXPECT_EQ(text.rfind("CORVENA-BACKUP-1\n", 0), 0u);

  // Nine characters, one below the minimum of ten.
  Reply shortOne = call("POST", "/api/sync/backup", Json{{"passphrase", "123456789"}});
  EXPECT_EQ(shortOne.status, 400);
  EXPECT_EQ(shortOne.body["error"], "Mínimo 10 caracteres.");

  ASSERT_EQ(call("DELETE", "/api/wallets/" + id).status, 204);
  struct Case {
    const char* name;
    std::string text, passphrase, code, error;
  };
  // Each case spoils one half of the pair: the real text with another phrase, then the real phrase
  // with a text that is no backup.
  for (const Case& c : std::vector<Case>{
           {"wrongPassphrase", text, "otra frase distinta", "wrong-passphrase",
            "La frase no es correcta. Revisa mayúsculas, espacios y acentos."},
           {"notABackup", "hola", kPassphrase, "bad-format", "Este fichero no es una copia de Corvena."},
       }) {
    Reply r = call("POST", "/api/sync/backup/restore", Json{{"text", c.text}, {"passphrase", c.passphrase}});
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body["code"], c.code) << c.name;
    EXPECT_EQ(r.body["error"], c.error) << c.name;
    EXPECT_TRUE(call("GET", "/api/wallets").body.empty()) << c.name << ": nothing restored";
  }

  // The extra line ends after the text must not stop a valid copy from being read.
  Reply restored = call("POST", "/api/sync/backup/restore", Json{{"text", text + "\n\n"}, {"passphrase", kPassphrase}});
  ASSERT_EQ(restored.status, 200) << restored.body.dump();
  Json wallets = call("GET", "/api/wallets").body;
  ASSERT_EQ(wallets.size(), 1u);
  EXPECT_EQ(wallets[0]["id"], id);
  EXPECT_EQ(store_->backups().back().first, "antes-de-sincronizar");
}

// A copy whose database holds a figure no writer here would store (as an earlier version could
// leave one) is refused whole: nothing restored, not even the safety copy, and the answer says
// why and which row.
TEST_F(SyncRoutes, ACopyWithAFigureBeyondTheBoundIsNotRestored) {
  std::string id = wallet("Broker");
  buy(id, "SAN", 10, 4, "2024-01-15");
  {
    CoreLock lock;
    // Written by SQL because the routes refuse such amounts. Both columns get 1e13, so their
    // product is 1e26; the reply still counts one figure for the row.
    db::runStatement("UPDATE transactions SET qty = 1e13, price = 1e13");
  }
  Reply made = call("POST", "/api/sync/backup", Json{{"passphrase", kPassphrase}});
  ASSERT_EQ(made.status, 200) << made.body.dump();
  ASSERT_EQ(call("DELETE", "/api/wallets/" + id).status, 204);
  // Taken after the delete, so it is the exact state that the refused restore has to leave in
  // place.
  const std::string before = [] {
    CoreLock lock;
    return db::serialize();
  }();
  const size_t backups = store_->backups().size();

  Reply r = call("POST", "/api/sync/backup/restore", Json{{"text", made.body["text"]}, {"passphrase", kPassphrase}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["code"], "bad-figures");
  EXPECT_EQ(r.body["error"],
            "Esta copia trae cifras que no son números o están fuera de rango: no se ha aplicado. Tus datos siguen en "
            "este dispositivo.");
  EXPECT_EQ(r.body["detail"],
            "la base recibida trae 1 cifra que no es un número o está fuera de rango (SAN del 2024-01-15)");
  EXPECT_TRUE(call("GET", "/api/wallets").body.empty());
  CoreLock lock;
  EXPECT_EQ(db::serialize(), before);
  EXPECT_EQ(store_->backups().size(), backups);
}

TEST_F(SyncRoutes, BeforeSyncIsOnNothingIsSent) {
  Reply status = call("GET", "/api/sync/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body["status"], "off");
  EXPECT_EQ(call("POST", "/api/sync/now").body["status"], "off");
  EXPECT_EQ(call("POST", "/api/sync/passphrase/check", Json{{"passphrase", "x"}}).body["ok"], false);
  Reply signal = call("POST", "/api/sync/signal", Json{{"kind", "otra"}});
  EXPECT_EQ(signal.status, 400);
  EXPECT_EQ(call("POST", "/api/sync/signal", Json{{"kind", "visible"}}).status, 200);
  Reply noConflict = call("POST", "/api/sync/conflict", Json{{"choice", "local"}});
  EXPECT_EQ(noConflict.status, 400);
  EXPECT_EQ(noConflict.body["error"], "No hay ningún conflicto pendiente");
  // A known choice gets as far as the check for a pending conflict; an unknown one is answered
  // with the code for invalid input.
  Reply otherChoice = call("POST", "/api/sync/conflict", Json{{"choice", "mia"}});
  EXPECT_EQ(otherChoice.status, 400);
  EXPECT_EQ(otherChoice.body["code"], "invalid");
}

}  // namespace
}  // namespace corvena::testing
