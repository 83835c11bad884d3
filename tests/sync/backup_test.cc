// The encrypted backup file made from and restored into a real live database.
#include "sync/backup.h"

#include <gtest/gtest.h>

#include "sync/crypto.h"
#include "sync/failure.h"
#include "sync/vault.h"
#include "tests/db/db_fixture.h"

namespace corvena::sync {
namespace {

using testing_db::tx;
using testing_db::wallet;

// Twenty characters, above the minimum of ten that makeBackup enforces.
constexpr const char* kPassphrase = "una frase bien larga";

// Each test calls open() before populate(), because the db:: functions write to the live database
// that open() sets up.
class BackupFileTest : public testing_db::DbTest {
 protected:
  // Two wallets with transactions, plus what never leaves the device: users, reports, logos.
  void populate() {
    db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("w2", "Cripto", "2023-02-01", "ana")});
    db::writeTransactions({tx("t1", "w1", "2023-01-05", "Compra", "SAN", 10, 4, 40),
                           tx("t2", "w2", "2023-02-05", "Compra", "BTC", 1, 100, 100)});
    db::createUser({"ana", "!", "", "2023-01-01T00:00:00.000Z", std::nullopt, std::nullopt});
    db::createReport({"r1", "ana", "error", "informe local", std::nullopt, "2023-03-01T00:00:00.000Z"});
    db::writeLogos({{"SAN", std::string("image/png"), std::string("\x89PNG"), std::nullopt}});
  }

  // Makes a backup for tests that are about restoring. On failure it records the error and returns
  // an empty string, so the caller goes on and fails at its own checks.
  std::string made() {
    auto file = makeBackup(kPassphrase, values_);
    EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.message());
    return file.ok() ? file->text : "";
  }

  // Two EUR values, 1000 and 234.5, which the summary must add up to 1234.5.
  WalletValuesFn values_ = [] { return std::vector<WalletValue>{{1000, "EUR"}, {234.5, "EUR"}}; };
};

TEST_F(BackupFileTest, MadeAndRestoredGivesBackTheWalletsOnly) {
  auto store = open();
  populate();
  auto file = makeBackup(kPassphrase, values_);
  ASSERT_TRUE(file.ok()) << file.message();
  // The date in the name comes from the test clock, which also gives the createdAt of the summary
  // below.
  EXPECT_EQ(file->name, "corvena-copia-2024-05-01.corvenabak");
  // The header is 16 characters and a line feed, so the Base64 text starts at offset 17.
  ASSERT_EQ(file->text.substr(0, 17), "CORVENA-BACKUP-1\n");
  EXPECT_EQ(file->text.find('\n', 17), std::string::npos) << "Base64 on one line";
  EXPECT_EQ(file->text.find("Broker"), std::string::npos);

  auto payload = openBackup(file->text, kPassphrase);
  ASSERT_TRUE(payload.ok()) << payload.message();
  // The summary is compared as text, so a change in the order of its keys fails the test as well.
  EXPECT_EQ(payload->summary.dump(),
            R"({"v":1,"schema":12,"createdAt":"2024-05-01T10:20:30.123Z","device":"Dispositivo","wallets":2,)"
            R"("transactions":2,"value":{"amount":1234.5,"currency":"EUR"}})");
  // The image carries no local users, reports or logos.
  auto foreign = db::openForeignDatabase(payload->image);
  ASSERT_TRUE(foreign.ok());
  for (const char* table : {"users", "reports", "asset_logos"})
    EXPECT_TRUE(foreign->query(std::string("SELECT 1 FROM ") + table).empty()) << table;

  // The live data is made different from the file first: w9 must vanish and both transactions must
  // return, which shows that a restore replaces and does not merge.
  db::writeWallets({wallet("w9", "Otra", "2024-01-01", "ana")});
  db::writeTransactions({});
  Status st = restoreBackup(file->text, kPassphrase, "ana");
  ASSERT_TRUE(st.ok()) << st.message();
  // One safety copy of the data about to be replaced.
  ASSERT_EQ(store->backups().size(), 1u);
  EXPECT_EQ(store->backups()[0].first, "antes-de-sincronizar");
  auto wallets = db::readWallets();
  ASSERT_EQ(wallets.size(), 2u);
  EXPECT_EQ(wallets[0].id, "w1");
  EXPECT_EQ(wallets[1].id, "w2");
  EXPECT_EQ(db::readTransactions().size(), 2u);
  EXPECT_TRUE(db::readUser("ana")) << "local users stay";
  EXPECT_EQ(db::readReports("ana").size(), 1u) << "local reports stay";
}

// Walks through damaged or foreign files and checks that each is turned down before anything is
// written. The single wallet w9 differs from the file's w1 and w2, so even a partial restore would
// show.
TEST_F(BackupFileTest, RefusedFilesChangeNothing) {
  auto store = open();
  populate();
  std::string text = made();
  std::string body = text.substr(17);
  db::writeWallets({wallet("w9", "Ahora", "2024-01-01", "ana")});
  // Taken after the last write of the setup, so a higher count at the end could come only from
  // restoreBackup.
  const int saves = store->saveCount();

  struct Case {
    const char* name;
    std::string text;
    std::string passphrase;
    std::string failure;
  };
  std::string flipped = body;
  // Ten Base64 characters from the end lie within the last nine bytes, and the GCM tag is sixteen
  // bytes long. The spot also keeps clear of the padding.
  size_t inTag = body.size() - 10;  // inside the payload's tag
  // Swaps in a different letter of the Base64 alphabet, so the text still decodes and the failure
  // comes from authentication, not from the format check.
  flipped[inTag] = flipped[inTag] == 'A' ? 'B' : 'A';
  // An altered byte gives the same code as a wrong passphrase, since in both cases the decryption
  // just fails to authenticate. Faults in the header or the Base64 text are found earlier and give
  // bad-format.
  for (const Case& c : std::vector<Case>{
           {"wrongPassphrase", text, "otra frase cualquiera", "wrong-passphrase"},
           {"carriageReturn", "CORVENA-BACKUP-1\r\n" + body, kPassphrase, "bad-format"},
           {"noHeader", body, kPassphrase, "bad-format"},
           {"otherVersion", "CORVENA-BACKUP-2\n" + body, kPassphrase, "bad-format"},
           {"headerWithoutLineFeed", "CORVENA-BACKUP-1" + body, kPassphrase, "bad-format"},
           {"lineBreakInsideBase64", "CORVENA-BACKUP-1\n" + body.substr(0, 40) + "\n" + body.substr(40), kPassphrase,
            "bad-format"},
           {"notBase64", "CORVENA-BACKUP-1\nesto no es una copia", kPassphrase, "bad-format"},
           {"alteredByte", "CORVENA-BACKUP-1\n" + flipped, kPassphrase, "wrong-passphrase"},
           {"empty", "", kPassphrase, "bad-format"},
       }) {
    Status st = restoreBackup(c.text, c.passphrase, "ana");
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(toFailure(st.error()).code, c.failure) << c.name;
    auto wallets = db::readWallets();
    ASSERT_EQ(wallets.size(), 1u) << c.name;
    EXPECT_EQ(wallets[0].id, "w9") << c.name;
  }
  EXPECT_EQ(store->saveCount(), saves);
  EXPECT_TRUE(store->backups().empty()) << "no copy made for a refused file";
  EXPECT_EQ(failureMessage("wrong-passphrase"), "La frase no es correcta. Revisa mayúsculas, espacios y acentos.");
}

TEST_F(BackupFileTest, TrailingBlankLinesAndSpacesAreAccepted) {
  open();
  populate();
  std::string text = made();
  db::writeWallets({});
  // Blank space after the Base64 text is dropped, while a line break inside it is refused in the
  // test above; an editor or mail program may add the former.
  Status st = restoreBackup(text + "\n\n  \r\n\t", kPassphrase, "ana");
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(db::readWallets().size(), 2u);
}

TEST_F(BackupFileTest, ShortPassphraseIsRefusedByCharacters) {
  open();
  populate();
  // Nine characters, one short of the limit.
  auto nine = makeBackup("123456789", values_);
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(nine.message(), "Mínimo 10 caracteres.");
  // Ten characters written with eleven bytes.
  EXPECT_TRUE(makeBackup("contraseña", values_).ok());
}

TEST_F(BackupFileTest, NewerSchemaIsRefusedBeforeAnyCopy) {
  // The image is built before open(), because its builder goes through the same db:: functions
  // that later fill the live database.
  std::string newer =
      buildDatabase([] { db::writeWallets({wallet("n1", "Nueva", "2024-01-01", "ana")}); }, db::kSchemaVersion + 1);
  auto store = open();
  populate();
  Json summary = snapshotSummary(db::kSchemaVersion + 1, 0, "Mac", 1, 0, nullptr);
  // Sealed by hand, because makeBackup has no parameter for the schema number. The passphrase is
  // right, so the refusal can come only from the newer schema.
  auto file = sealBackup(buildPayload(summary, newer), kPassphrase, 0);
  ASSERT_TRUE(file.ok());
  Status st = restoreBackup(file->text, kPassphrase, "ana");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(toFailure(st.error()).code, "newer-app");
  EXPECT_EQ(db::readWallets().size(), 2u);
  EXPECT_TRUE(store->backups().empty());
}

TEST_F(BackupFileTest, DamagedPayloadInsideAGoodVault) {
  open();
  populate();
  NewVault v = createVault(kPassphrase);
  // The vault is sealed correctly and opens with the passphrase, but the "!" added behind the
  // payload spoils what is inside. The error must therefore name the payload and not the
  // passphrase.
  std::string text = "CORVENA-BACKUP-1\n" + base64Encode(sealVault(v.session, buildPayload(Json{{"v", 1}}, "x") + "!"));
  Status st = restoreBackup(text, kPassphrase, "ana");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), kPayloadDamaged);
  EXPECT_EQ(db::readWallets().size(), 2u);
}

}  // namespace
}  // namespace corvena::sync
