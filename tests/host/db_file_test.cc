#include "host/db_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "core/common/ids.h"
#include "support.h"

namespace corvena::host {
namespace {

using namespace std::string_literals;

std::string fixedKey(char fill = 'k') { return std::string(32, fill); }
KeyProvider keyOf(std::string key) {
  return [key] { return Result<std::string>(key); };
}

class DbFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  EncryptedDbFile file_{dir_.path() + "/datos", keyOf(fixedKey())};
  std::string filePath() const { return file_.path(); }
};

TEST_F(DbFileTest, FileIsNonceCiphertextTagAndEverySaveDrawsAFreshNonce) {
  const std::string image = "SQLite format 3\0 imagen"s;
  ASSERT_TRUE(file_.save(image));
  std::string first = testing::readFile(filePath());
  ASSERT_TRUE(file_.save(image));
  std::string second = testing::readFile(filePath());
  EXPECT_EQ(first.size(), image.size() + 28);
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_NE(first, second);
  EXPECT_EQ(openImage(fixedKey(), first).value(), image);
  EXPECT_EQ(file_.load().value(), image);
  EXPECT_FALSE(std::filesystem::exists(filePath() + ".tmp"));
}

TEST_F(DbFileTest, NoFileLoadsAsEmptyAndCreatesTheFolder) {
  auto loaded = file_.load();
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(*loaded, "");
  EXPECT_TRUE(std::filesystem::is_directory(file_.folder()));
  EXPECT_FALSE(std::filesystem::exists(filePath()));
}

TEST_F(DbFileTest, AnyFlippedByteFailsAuthenticationAndLeavesTheFileAlone) {
  ASSERT_TRUE(file_.save("una base pequeña"));
  const std::string good = testing::readFile(filePath());
  for (size_t i = 0; i < good.size(); ++i) {
    for (unsigned char mask : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      testing::writeFile(filePath(), bad);
      auto loaded = file_.load();
      ASSERT_FALSE(loaded) << "byte " << i;
      EXPECT_EQ(loaded.message(), kUndecryptable) << "byte " << i;
      EXPECT_EQ(testing::readFile(filePath()), bad) << "byte " << i;
    }
  }
}

struct LengthCase {
  const char* name;
  size_t length;
  const char* message;
};

class DbFileLength : public DbFileTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DbFileLength, ShortFilesFailWithTheirMessageAndStayUnchanged) {
  ASSERT_TRUE(file_.save(std::string(40, 'x')));
  std::string cut = testing::readFile(filePath()).substr(0, GetParam().length);
  testing::writeFile(filePath(), cut);
  auto loaded = file_.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), GetParam().message);
  EXPECT_EQ(testing::readFile(filePath()), cut);
}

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
  EXPECT_NE(loaded.message().find(kDbFileName), std::string::npos) << loaded.message();

  std::filesystem::remove(filePath());
  std::filesystem::create_symlink(filePath(), filePath());  // a link to itself: stat fails
  loaded = file_.load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.message().find(kDbFileName), std::string::npos) << loaded.message();
}

TEST_F(DbFileTest, ALoadThatCannotGetTheKeyFailsWithTheStoreText) {
  ASSERT_TRUE(file_.save("imagen"));
  EncryptedDbFile noKey(file_.folder(), [] { return Result<std::string>(Err("el llavero está bloqueado")); });
  EXPECT_EQ(noKey.load().message(), "el llavero está bloqueado");
  EXPECT_EQ(noKey.save("otra").message(), "el llavero está bloqueado");
  EXPECT_EQ(file_.load().value(), "imagen");
}

TEST_F(DbFileTest, AFailedSaveLeavesThePreviousFile) {
  ASSERT_TRUE(file_.save("primera"));
  const std::string before = testing::readFile(filePath());
  std::filesystem::create_directory(filePath() + ".tmp");  // the temporary file cannot be made
  Status saved = file_.save("segunda");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.message().find(".tmp"), std::string::npos) << saved.message();
  EXPECT_EQ(testing::readFile(filePath()), before);
  std::filesystem::remove(filePath() + ".tmp");
  ASSERT_TRUE(file_.save("tercera"));
  EXPECT_EQ(file_.load().value(), "tercera");
}

TEST_F(DbFileTest, ASaveRequestMustCarryRawBytes) {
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
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(file_.save("estado uno"));
  ASSERT_TRUE(file_.backup("antes-de-sincronizar"));
  ASSERT_TRUE(file_.save("estado dos"));
  auto copy = file_.backup("antes-de-sincronizar");
  ASSERT_TRUE(copy && copy->has_value());
  EXPECT_EQ(**copy, filePath() + ".antes-de-sincronizar");
  EXPECT_EQ(testing::readFile(**copy), testing::readFile(filePath()));
  EXPECT_EQ(openImage(fixedKey(), testing::readFile(**copy)).value(), "estado dos");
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
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
    if (!e.is_directory()) {
      EXPECT_EQ(e.path().filename(), kDbFileName) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupSuffix,
                         ::testing::Values("a/b", "../../fuera", "..", "a\\b", "/abs", "", "tmp", "copia.tmp"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// --- The database key ---------------------------------------------------------------------

class FakeSecrets : public SecretStore {
 public:
  std::string kind() const override { return "fake"; }
  Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override {
    ++gets;
    if (fail_get) return Err("el llavero no deja leer");
    auto it = items.find(s + "|" + a);
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(const std::string& s, const std::string& a, const std::string& v) override {
    ++sets;
    if (fail_set) return Err("el llavero no deja escribir");
    items[s + "|" + a] = v;
    return Status::Ok();
  }
  Status remove(const std::string& s, const std::string& a) override {
    items.erase(s + "|" + a);
    return Status::Ok();
  }
  std::map<std::string, std::string> items;
  bool fail_get = false, fail_set = false;
  int gets = 0, sets = 0;
};

const std::string kKeyItem = std::string(kDbKeyService) + "|" + kDbKeyAccount;

TEST(DatabaseKey, IsCreatedOnceAndThenAlwaysTheSame) {
  auto secrets = std::make_shared<FakeSecrets>();
  auto key = databaseKey(secrets)();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(secrets->items.at(kKeyItem), *key);
  EXPECT_EQ(databaseKey(secrets)().value(), *key) << "a second start must find the same key";
  EXPECT_EQ(secrets->sets, 1);
}

TEST(DatabaseKey, IsRememberedAfterTheFirstRead) {
  auto secrets = std::make_shared<FakeSecrets>();
  secrets->items[kKeyItem] = fixedKey();
  auto provider = databaseKey(secrets);
  EXPECT_EQ(provider().value(), fixedKey());
  EXPECT_EQ(provider().value(), fixedKey());
  EXPECT_EQ(secrets->gets, 1);
  EXPECT_EQ(secrets->sets, 0);
}

TEST(DatabaseKey, DataOfAnotherLengthIsReplaced) {
  auto secrets = std::make_shared<FakeSecrets>();
  secrets->items[kKeyItem] = std::string(16, 'c');
  auto key = databaseKey(secrets)();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(secrets->items.at(kKeyItem), *key);
}

TEST(DatabaseKey, AStoreThatRefusesToReadIsAnErrorNeverANewKey) {
  auto secrets = std::make_shared<FakeSecrets>();
  secrets->items[kKeyItem] = fixedKey();
  secrets->fail_get = true;
  auto key = databaseKey(secrets)();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.message(), "el llavero no deja leer");
  EXPECT_EQ(secrets->sets, 0);
  EXPECT_EQ(secrets->items.at(kKeyItem), fixedKey());
}

TEST(DatabaseKey, AKeyThatCannotBeStoredIsAnError) {
  auto secrets = std::make_shared<FakeSecrets>();
  secrets->fail_set = true;
  EXPECT_EQ(databaseKey(secrets)().message(), "el llavero no deja escribir");
}

}  // namespace
}  // namespace corvena::host
