/*
 * Checks a database file sealed with a 32-byte key, then the search for that key, on real
 * temporary folders. The file tests save through one object and look at the raw bytes on disk,
 * then damage, shorten or block the file and require an error that leaves the disk as it was. The
 * key tests put a counting keyring in memory beside a real secrets file and build a new provider
 * for each simulated start. What links those starts is the folder's own content: the database, the
 * secrets file and the record of where the key was put.
 */
#include "host/db_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "core/common/ids.h"
#include "support.h"

namespace corvena::host {
namespace {

using namespace std::string_literals;

std::string fixedKey(char fill = 'k') { return std::string(32, fill); }
KeyProvider keyOf(std::string key) {
  // The key is captured by value, so the provider may outlive the caller's string; it answers the
  // same key however often it is asked.
  return [key] { return Result<std::string>(key); };
}

class DbFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // The database goes into a subfolder that does not exist yet, so the tests also cover its
  // creation; dir_ must be declared first because this initializer reads its path.
  EncryptedDbFile file_{dir_.path() + "/datos", keyOf(fixedKey())};
  std::string filePath() const { return file_.path(); }
};

TEST_F(DbFileTest, FileIsNonceCiphertextTagAndEverySaveDrawsAFreshNonce) {
  // The s suffix keeps the zero byte inside the string. A plain literal would end there, leaving
  // 15 bytes instead of 23, and the test would no longer cover binary content.
  const std::string image = "SQLite format 3\0 imagen"s;
  ASSERT_TRUE(file_.save(image));
  std::string first = testing::readFile(filePath());
  ASSERT_TRUE(file_.save(image));
  std::string second = testing::readFile(filePath());
  // 28 is the 12-byte nonce in front plus the 16-byte tag behind, so this 23-byte image makes a
  // 51-byte file.
  EXPECT_EQ(first.size(), image.size() + 28);
  // The image and key are the same in both saves, so the first 12 bytes can differ only because a
  // new nonce was drawn. Repeating a nonce under one key would break the encryption.
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_NE(first, second);
  EXPECT_EQ(openImage(fixedKey(), first).value(), image);
  EXPECT_EQ(file_.load().value(), image);
  EXPECT_FALSE(std::filesystem::exists(filePath() + ".tmp"));
}

TEST_F(DbFileTest, NoFileLoadsAsEmptyAndCreatesTheFolder) {
  auto loaded = file_.load();
  ASSERT_TRUE(loaded) << loaded.message();
  // A missing file is a success with an empty string, which callers must keep apart from a file
  // that fails to open.
  EXPECT_EQ(*loaded, "");
  EXPECT_TRUE(std::filesystem::is_directory(file_.folder()));
  EXPECT_FALSE(std::filesystem::exists(filePath()));
}

TEST_F(DbFileTest, AnyFlippedByteFailsAuthenticationAndLeavesTheFileAlone) {
  ASSERT_TRUE(file_.save("una base pequeña"));
  const std::string good = testing::readFile(filePath());
  for (size_t i = 0; i < good.size(); ++i) {
    // Lowest and highest bit of each byte. The text takes 17 bytes in UTF-8, so the file has 45
    // and the loop makes 90 loads, covering nonce, ciphertext and tag alike.
    for (unsigned char mask : {0x01, 0x80}) {
      // Starts again from the good copy, so exactly one bit is wrong in each attempt.
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      testing::writeFile(filePath(), bad);
      auto loaded = file_.load();
      ASSERT_FALSE(loaded) << "byte " << i;
      EXPECT_EQ(loaded.message(), kUndecryptable) << "byte " << i;
      // A failed load must not delete, repair or rewrite the file, since those bytes may be the
      // user's sole copy.
      EXPECT_EQ(testing::readFile(filePath()), bad) << "byte " << i;
    }
  }
}

struct LengthCase {
  // Becomes the end of the test's name, so it may hold just letters, digits and underscores.
  const char* name;
  size_t length;
  const char* message;
};

class DbFileLength : public DbFileTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DbFileLength, ShortFilesFailWithTheirMessageAndStayUnchanged) {
  // 40 bytes of image make a 68-byte file, longer than every length in the table, so substr really
  // cuts each time.
  ASSERT_TRUE(file_.save(std::string(40, 'x')));
  std::string cut = testing::readFile(filePath()).substr(0, GetParam().length);
  testing::writeFile(filePath(), cut);
  auto loaded = file_.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), GetParam().message);
  EXPECT_EQ(testing::readFile(filePath()), cut);
}

// The message changes between 12 and 13 bytes: a file with nothing after the nonce is truncated,
// and anything longer goes to decryption and fails there. At 28 there is room for nonce and tag
// but no image, which must not pass as an empty database; 60 loses the last 8 of the 68 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, DbFileLength,
                         ::testing::Values(LengthCase{"empty", 0, kTruncated}, LengthCase{"oneByte", 1, kTruncated},
                                           LengthCase{"nonceOnly", 12, kTruncated},
                                           LengthCase{"nonceAndOneByte", 13, kUndecryptable},
                                           LengthCase{"noRoomForTheImage", 28, kUndecryptable},
                                           LengthCase{"tagCutShort", 60, kUndecryptable}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DbFileTest, AnotherKeyCannotOpenTheFile) {
  ASSERT_TRUE(file_.save("imagen"));
  const std::string before = testing::readFile(filePath());
  // Opens the same folder, so the key is the one difference between the two objects.
  EncryptedDbFile other(file_.folder(), keyOf(fixedKey('o')));
  auto loaded = other.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), kUndecryptable);
  EXPECT_EQ(testing::readFile(filePath()), before);
}

TEST_F(DbFileTest, AFileThatExistsButCannotBeReadIsAnErrorNotAnEmptyDatabase) {
  std::filesystem::create_directories(filePath());  // a folder in the file's place
  auto loaded = file_.load();
  ASSERT_FALSE(loaded);
  // The message must name the file. Answering with an empty image here would let a new database be
  // started over one that is merely unreadable.
  EXPECT_NE(loaded.message().find(kDbFileName), std::string::npos) << loaded.message();

  // The name has to be free before the link can be made; this works because the folder in its
  // place is empty.
  std::filesystem::remove(filePath());
  std::filesystem::create_symlink(filePath(), filePath());  // a link to itself: stat fails
  loaded = file_.load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.message().find(kDbFileName), std::string::npos) << loaded.message();
}

TEST_F(DbFileTest, ALoadThatCannotGetTheKeyFailsWithTheStoreText) {
  ASSERT_TRUE(file_.save("imagen"));
  // The provider's own text must come through unchanged from both load and save, because it tells
  // the user what to do about the keyring.
  EncryptedDbFile noKey(file_.folder(), [] { return Result<std::string>(Err("el llavero está bloqueado")); });
  EXPECT_EQ(noKey.load().message(), "el llavero está bloqueado");
  EXPECT_EQ(noKey.save("otra").message(), "el llavero está bloqueado");
  EXPECT_EQ(file_.load().value(), "imagen");
}

TEST_F(DbFileTest, AFailedSaveLeavesThePreviousFile) {
  ASSERT_TRUE(file_.save("primera"));
  const std::string before = testing::readFile(filePath());
  // A folder holding the temporary name makes the save fail before the rename, which is the step
  // that would touch the database file.
  std::filesystem::create_directory(filePath() + ".tmp");  // the temporary file cannot be made
  Status saved = file_.save("segunda");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.message().find(".tmp"), std::string::npos) << saved.message();
  EXPECT_EQ(testing::readFile(filePath()), before);
  std::filesystem::remove(filePath() + ".tmp");
  // The same object must work again once the obstacle is gone; a failed save leaves no lasting
  // state behind.
  ASSERT_TRUE(file_.save("tercera"));
  EXPECT_EQ(file_.load().value(), "tercera");
}

TEST_F(DbFileTest, ASaveRequestMustCarryRawBytes) {
  // A JSON body is refused even though it carries the text in a field, and nothing reaches the
  // disk. The same text as a plain string is accepted below.
  Status refused = file_.saveRequest(Json{{"bytes", "imagen"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), kNotBinary);
  EXPECT_FALSE(std::filesystem::exists(filePath()));
  ASSERT_TRUE(file_.saveRequest(std::string("imagen")));
  EXPECT_EQ(file_.load().value(), "imagen");
}

TEST_F(DbFileTest, BackupsCopyTheFileByteForByte) {
  auto none = file_.backup("antes-de-sincronizar");
  ASSERT_TRUE(none) << none.message();
  // With no database there is nothing to copy: the call succeeds and the optional inside is empty,
  // so a first start is not stopped by it.
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(file_.save("estado uno"));
  ASSERT_TRUE(file_.backup("antes-de-sincronizar"));
  ASSERT_TRUE(file_.save("estado dos"));
  // Same suffix as the earlier backup, which held the first state; the new copy has to replace it.
  auto copy = file_.backup("antes-de-sincronizar");
  ASSERT_TRUE(copy && copy->has_value());
  EXPECT_EQ(**copy, filePath() + ".antes-de-sincronizar");
  EXPECT_EQ(testing::readFile(**copy), testing::readFile(filePath()));
  EXPECT_EQ(openImage(fixedKey(), testing::readFile(**copy)).value(), "estado dos");
  // Counts names that begin with the database name and a dot. One match shows that the second
  // backup took the place of the first and that no temporary file stayed.
  int copies = 0;
  for (auto& e : std::filesystem::directory_iterator(file_.folder()))
    copies += e.path().filename().string().starts_with(std::string(kDbFileName) + ".") ? 1 : 0;
  EXPECT_EQ(copies, 1);
}

class BackupSuffix : public DbFileTest, public ::testing::WithParamInterface<const char*> {};

// Outside the folder, or onto a temporary file name: "tmp" names the file a save is being
// written to, so a copy there would be renamed over the database in place of the new image.
TEST_P(BackupSuffix, RefusesSuffixesThatCouldLeaveTheFolderOrTakeATemporaryName) {
  ASSERT_TRUE(file_.save("imagen"));
  auto copy = file_.backup(GetParam());
  EXPECT_FALSE(copy);
  // The walk starts at the parent of the database folder, so a copy that landed one level up would
  // be found too.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
    if (!e.is_directory()) {
      EXPECT_EQ(e.path().filename(), kDbFileName) << e.path();
    }
}

// The suffixes hold characters a test name cannot, so the cases are named by index: case0 is "a/b"
// and case7 is "copia.tmp".
INSTANTIATE_TEST_SUITE_P(Cases, BackupSuffix,
                         ::testing::Values("a/b", "../../fuera", "..", "a\\b", "/abs", "", "tmp", "copia.tmp"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// --- The database key ---------------------------------------------------------------------

class FakeSecrets : public SecretStore {
 public:
  std::string kind() const override { return "fake"; }
  Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override {
    // Counted before the failure check, so refused reads are included.
    ++gets;
    if (fail_get) return Err(fail_get);
    auto it = items.find(s + "|" + a);
    // An absent item is a success with an empty optional, while a keyring that cannot answer is an
    // error. The key lookup depends on this difference: absence may lead to a new key, an error
    // must not.
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(const std::string& s, const std::string& a, const std::string& v) override {
    ++writes;
    items[s + "|" + a] = v;
    return Status::Ok();
  }
  // Unlike set, refuses to overwrite an existing item. Failed attempts are not counted, so writes
  // tells how often the keyring was really changed through its methods.
  Status create(const std::string& s, const std::string& a, const std::string& v) override {
    if (fail_create) return Err("el llavero no deja escribir");
    if (items.contains(s + "|" + a)) return Err("ya hay uno");
    ++writes;
    items[s + "|" + a] = v;
    return Status::Ok();
  }
  Status remove(const std::string& s, const std::string& a) override {
    // Counts even when there was no such item, so a test expecting zero writes also notices a
    // needless removal.
    ++writes;
    items.erase(s + "|" + a);
    return Status::Ok();
  }
  // Keyed by service, a bar and account. Tests fill it directly to prepare a state without raising
  // the write count.
  std::map<std::string, std::string> items;
  // Null means reads work; otherwise it is the error text that get returns.
  const char* fail_get = nullptr;
  bool fail_create = false;
  int gets = 0, writes = 0;
};

// Must join the parts exactly as FakeSecrets does, or the prepared items would not be found.
std::string itemOf(const std::string& account) { return std::string(kDbKeyService) + "|" + account; }

// Members are public because the refusal table's functions and recordPlace reach into the fixture
// from outside it.
class DatabaseKeyTest : public ::testing::Test {
 public:
  // A database in the folder, sealed with `key`.
  bool saveDatabase(const std::string& key) { return bool(EncryptedDbFile(folder_, keyOf(key)).save("imagen")); }
  // Each call builds a provider with no memory of earlier ones, which is how the tests play a new
  // start of the program. Passing false hands over a null keyring, as on a machine that has none.
  KeyProvider provider(bool withKeyring = true) {
    return databaseKey(folder_, KeyStores{withKeyring ? keyring_ : nullptr, fileSecretStore(secretsPath())});
  }
  std::string secretsPath() const { return folder_ + "/" + kSecretsFileName; }
  std::string placePath() const { return folder_ + "/" + kKeyPlaceFileName; }
  std::string account() const { return databaseKeyAccount(folder_); }

  testing::TempDir dir_;
  // Tests may point this at another folder; the path helpers, account() and provider() read it on
  // every call and follow.
  std::string folder_ = dir_.path();
  std::shared_ptr<FakeSecrets> keyring_ = std::make_shared<FakeSecrets>();
  // Also undoes the setenv made by one of the refusal cases, so the setting does not leak into
  // later tests.
  testing::ScopedEnv store_setting_{"CORVENA_SECRET_STORE", nullptr};  // restored afterwards
};

TEST_F(DatabaseKeyTest, ANewFolderGetsOneKeyInTheKeyringAndRecordsWhere) {
  auto key = provider()();
  ASSERT_TRUE(key) << key.message();
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(keyring_->items.at(itemOf(account())), *key);
  EXPECT_EQ(Json::parse(testing::readFile(placePath())), Json({{"almacen", "llavero"}, {"cuenta", account()}}));
  // From here the folder has a database, so the next start may read a key but must not make one.
  ASSERT_TRUE(saveDatabase(*key));
  EXPECT_EQ(provider()().value(), *key) << "a second start must find the same key";
  // One write over both starts: the creation in the first.
  EXPECT_EQ(keyring_->writes, 1);
  EXPECT_FALSE(std::filesystem::exists(secretsPath()));
}

TEST_F(DatabaseKeyTest, IsRememberedAfterTheFirstRead) {
  keyring_->items[itemOf(account())] = fixedKey();
  // One provider asked twice, unlike provider()() which starts afresh; a single read shows that
  // the key is kept in memory.
  auto key = provider();
  EXPECT_EQ(key().value(), fixedKey());
  EXPECT_EQ(key().value(), fixedKey());
  EXPECT_EQ(keyring_->gets, 1);
  EXPECT_EQ(keyring_->writes, 0);
}

TEST_F(DatabaseKeyTest, AnItemAlreadyThereIsUsedOrRefusedNeverReplaced) {
  keyring_->items[itemOf(account())] = fixedKey('e');
  EXPECT_EQ(provider()().value(), fixedKey('e')) << "a folder without a database shares the existing key";

  testing::TempDir other;
  folder_ = other.path();
  // Computed after folder_ changed, so the item sits under the new folder's account. It has 16
  // bytes where a key has 32, and must be reported rather than overwritten.
  keyring_->items[itemOf(account())] = std::string(16, 'c');
  auto key = provider()();
  ASSERT_FALSE(key);
  EXPECT_NE(key.message().find("no se sustituye"), std::string::npos) << key.message();
  EXPECT_EQ(keyring_->items.at(itemOf(account())), std::string(16, 'c'));
  EXPECT_EQ(keyring_->writes, 0);
  EXPECT_FALSE(std::filesystem::exists(placePath()));
}

TEST_F(DatabaseKeyTest, WithoutAKeyringANewFolderKeepsItsKeyInItsSecretsFile) {
  auto key = provider(false)();
  ASSERT_TRUE(key) << key.message();
  // Read back through a separate store object, so the key is known to be on disk and not just in
  // the provider's memory.
  EXPECT_EQ(fileSecretStore(secretsPath())->get(kDbKeyService, account())->value_or(""), *key);
  EXPECT_EQ(Json::parse(testing::readFile(placePath()))["almacen"], "fichero");
  ASSERT_TRUE(saveDatabase(*key));
  // The keyring answers again: the folder still opens with the key in its file, and nothing
  // goes to the keyring.
  EXPECT_EQ(provider()().value(), *key);
  EXPECT_TRUE(keyring_->items.empty());
  // Not even a read: the record in the folder settles which store is asked.
  EXPECT_EQ(keyring_->gets, 0);
}

TEST_F(DatabaseKeyTest, AKeyThatCannotBeStoredIsAnErrorAndRecordsNothing) {
  keyring_->fail_create = true;
  auto key = provider()();
  ASSERT_FALSE(key);
  // The keyring's reason is kept inside the message. No record may be written, since it would
  // point later starts to a key that was never stored.
  EXPECT_NE(key.message().find("el llavero no deja escribir"), std::string::npos) << key.message();
  EXPECT_FALSE(std::filesystem::exists(placePath()));
}

TEST_F(DatabaseKeyTest, AFolderFromBeforeRecordsReadsDbKeyFromItsFileThenTheKeyring) {
  ASSERT_TRUE(saveDatabase(fixedKey('v')));
  // Stored under the shared account name, not the folder's own, and with no record in the folder.
  keyring_->items[itemOf(kDbKeyAccount)] = fixedKey('v');
  EXPECT_EQ(provider()().value(), fixedKey('v'));

  // A different key from the keyring's, so the answer shows which store was read. This key does
  // not open the database here: the provider returns what it finds without trying it.
  ASSERT_TRUE(fileSecretStore(secretsPath())->set(kDbKeyService, kDbKeyAccount, fixedKey('f')));
  EXPECT_EQ(provider()().value(), fixedKey('f')) << "the folder's own file comes first";
  EXPECT_EQ(keyring_->writes, 0);
  EXPECT_FALSE(std::filesystem::exists(placePath()));
}

// With a database in the folder, every answer but the key stops the start and writes nothing.
struct KeyRefusal {
  const char* name;
  // Runs after the database is saved and before the state is noted down, so its own changes are
  // not taken for the program's.
  std::function<void(DatabaseKeyTest&, FakeSecrets&)> arrange;
  bool keyring;
  const char* message;
};

class DatabaseKeyRefusal : public DatabaseKeyTest, public ::testing::WithParamInterface<KeyRefusal> {};

TEST_P(DatabaseKeyRefusal, WithADatabaseTheKeyIsOnlyRead) {
  ASSERT_TRUE(saveDatabase(fixedKey()));
  GetParam().arrange(*this, *keyring_);
  const auto items = keyring_->items;
  // Existence is compared on its own, so a secrets file made during the start shows up whatever it
  // contains.
  const bool hadSecrets = std::filesystem::exists(secretsPath());
  const std::string secrets = testing::readFile(secretsPath());
  const std::string place = testing::readFile(placePath());
  const std::string database = testing::readFile(folder_ + "/" + kDbFileName);

  auto key = provider(GetParam().keyring)();
  ASSERT_FALSE(key) << "a start with a database must never be answered with a new key";
  EXPECT_NE(key.message().find(GetParam().message), std::string::npos) << key.message();
  EXPECT_EQ(keyring_->writes, 0);
  EXPECT_EQ(keyring_->items, items);
  EXPECT_EQ(std::filesystem::exists(secretsPath()), hadSecrets);
  EXPECT_EQ(testing::readFile(secretsPath()), secrets);
  EXPECT_EQ(testing::readFile(placePath()), place);
  EXPECT_EQ(testing::readFile(folder_ + "/" + kDbFileName), database);
}

// Writes a record that names the given store and a made-up account. No case stores an item under
// that account, so the search ends in a refusal.
void recordPlace(DatabaseKeyTest& t, const char* store) {
  testing::writeFile(t.folder_ + "/" + kKeyPlaceFileName,
                     Json({{"almacen", store}, {"cuenta", "db-key-0123456789abcdef"}}).dump());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseKeyRefusal,
    ::testing::Values(
        KeyRefusal{"absent", [](DatabaseKeyTest&, FakeSecrets&) {}, true, kKeyAbsent},
        KeyRefusal{"absentWhereRecorded", [](DatabaseKeyTest& t, FakeSecrets&) { recordPlace(t, "llavero"); }, true,
                   kKeyAbsent},
        KeyRefusal{"locked",
                   [](DatabaseKeyTest&, FakeSecrets& k) {
                     // The right key is there but cannot be read. The lock message must come out,
                     // since treating this as absence would lose the way to the existing database.
                     k.items[itemOf(kDbKeyAccount)] = fixedKey();
                     k.fail_get = "el llavero está bloqueado: desbloquea el llavero";
                   },
                   true, "desbloquea el llavero"},
        KeyRefusal{"anotherLength",
                   [](DatabaseKeyTest&, FakeSecrets& k) { k.items[itemOf(kDbKeyAccount)] = std::string(16, 'c'); },
                   true, "no se sustituye"},
        KeyRefusal{"noKeyring", [](DatabaseKeyTest&, FakeSecrets&) {}, false, kNoKeyring},
        KeyRefusal{"fileChosenInTheSettings",
                   [](DatabaseKeyTest&, FakeSecrets&) { ::setenv("CORVENA_SECRET_STORE", "file", 1); }, false,
                   "CORVENA_SECRET_STORE=file"},
        KeyRefusal{"noKeyringWhereRecorded", [](DatabaseKeyTest& t, FakeSecrets&) { recordPlace(t, "llavero"); }, false,
                   kNoKeyring},
        KeyRefusal{"absentFromTheRecordedFile",
                   [](DatabaseKeyTest& t, FakeSecrets&) {
                     recordPlace(t, "fichero");
                     // Makes the secrets file exist with an unrelated item, so the case covers a
                     // missing key and not a missing file.
                     ASSERT_TRUE(fileSecretStore(t.secretsPath())->set("otro", "x", "y"));
                   },
                   true, kKeyAbsent},
        KeyRefusal{"unreadableRecord",
                   [](DatabaseKeyTest& t, FakeSecrets&) { testing::writeFile(t.placePath(), "{\"almacen\": 3}"); },
                   true, kKeyPlaceFileName}),
    [](const auto& info) { return info.param.name; });

TEST(DatabaseKeyAccount, TheDefaultFolderKeepsDbKeyAndEveryOtherFolderHasItsOwn) {
  testing::TempDir home;
  testing::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  EXPECT_EQ(databaseKeyAccount(home.path() + "/com.tesselwork.corvena"), kDbKeyAccount);
  // Same folder written with a detour and a final slash; the account must depend on the place and
  // not on the spelling, or one database would look for two keys.
  EXPECT_EQ(databaseKeyAccount(home.path() + "/x/../com.tesselwork.corvena/"), kDbKeyAccount);
  const std::string a = databaseKeyAccount(home.path() + "/a"), b = databaseKeyAccount(home.path() + "/b");
  EXPECT_NE(a, b);
  EXPECT_NE(a, kDbKeyAccount);
  EXPECT_EQ(a.rfind("db-key-", 0), 0u) << a;
  // The 7-character prefix and 16 more characters, 23 in all.
  EXPECT_EQ(a.size(), std::string("db-key-").size() + 16);
  EXPECT_EQ(databaseKeyAccount(home.path() + "/b/../a"), a);
}

}  // namespace
}  // namespace corvena::host

namespace corvena::host {
namespace {

// An image in pieces of uneven sizes (one larger than the 1 MiB write buffer) is sealed as one pass
// over the joined image: same length, and it opens to the joined bytes under its nonce, which for
// this cipher means the same file a single-string save makes with that nonce.
TEST_F(DbFileTest, AnImageInPiecesIsSealedAsTheJoinedImage) {
  std::vector<DbImage::Piece> pieces;
  std::string joined;
  for (size_t size : {size_t{1}, size_t{16 * 1024}, size_t{1024 * 1024 + 100 * 1024 + 7}, size_t{3}}) {
    // Random content makes a swapped, repeated or dropped piece show up in the comparison.
    auto piece = std::make_shared<const std::string>(randomBytes(size));
    joined += *piece;
    pieces.push_back(piece);
  }
  // The length given is 2 less than the pieces hold, so just 1 of the last piece's 3 bytes belongs
  // to the image: 1,167,371 bytes become 1,167,369, and the file has 1,167,397.
  const DbImage image(pieces, joined.size() - 2);  // the last piece cut short
  joined.resize(joined.size() - 2);
  ASSERT_TRUE(file_.saveImage(image));
  const std::string stored = testing::readFile(filePath());
  EXPECT_EQ(stored.size(), joined.size() + 28);
  EXPECT_EQ(openImage(fixedKey(), stored).value(), joined);
  EXPECT_EQ(file_.load().value(), joined);
  EXPECT_FALSE(std::filesystem::exists(filePath() + ".tmp"));
}

}  // namespace
}  // namespace corvena::host
