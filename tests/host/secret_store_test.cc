#include "host/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include "core/common/core_env.h"
#include "core/common/ids.h"
#include "core/common/log.h"
#include "host/db_file.h"
#include "support.h"

namespace corvena::host {
namespace {

// One suite, run against every backend.
struct Backend {
  const char* name;
  std::function<std::shared_ptr<SecretStore>(const std::string& folder)> make;
};

class SecretStoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (std::string(GetParam().name) == "libsecret" && !std::getenv("CORVENA_SECRET_SERVICE_AVAILABLE"))
      GTEST_SKIP() << "no Secret Service here (run the tests through scripts/with-keyring.sh)";
    store_ = GetParam().make(dir_.path());
  }
  void TearDown() override {
    if (!store_) return;
    for (const auto& s : {service_, other_service_})
      for (const auto& a : {account_, other_account_}) (void)store_->remove(s, a);
  }

  testing::TempDir dir_;
  std::shared_ptr<SecretStore> store_;
  // Unique names: the Secret Service is shared with every other suite running at the time.
  std::string service_ = "com.tesselwork.corvena.test." + newId();
  std::string other_service_ = service_ + ".other";
  std::string account_ = "cuenta-" + newId();
  std::string other_account_ = account_ + "/año";
};

TEST_P(SecretStoreContract, AbsentItemsReadAsNothingAndRemoveQuietly) {
  auto got = store_->get(service_, account_);
  ASSERT_TRUE(got) << got.message();
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(store_->remove(service_, account_));
}

TEST_P(SecretStoreContract, StoresReplacesAndRemovesValues) {
  ASSERT_TRUE(store_->set(service_, account_, "{\"accessToken\":\"a\"}"));
  EXPECT_EQ(store_->get(service_, account_)->value_or("-"), "{\"accessToken\":\"a\"}");
  ASSERT_TRUE(store_->set(service_, account_, "segundo"));
  EXPECT_EQ(store_->get(service_, account_)->value_or("-"), "segundo");
  ASSERT_TRUE(store_->remove(service_, account_));
  EXPECT_FALSE(store_->get(service_, account_)->has_value());
}

TEST_P(SecretStoreContract, CreateStoresOnlyWhereTheAccountHasNoItem) {
  ASSERT_TRUE(store_->create(service_, account_, "primero"));
  auto again = store_->create(service_, account_, "segundo");
  ASSERT_FALSE(again) << "an existing item was replaced";
  EXPECT_NE(again.message().find("no se sustituye"), std::string::npos) << again.message();
  EXPECT_EQ(store_->get(service_, account_)->value_or("-"), "primero");
  ASSERT_TRUE(store_->create(other_service_, account_, "otro servicio")) << "another service's item is no obstacle";
  EXPECT_EQ(store_->get(other_service_, account_)->value_or("-"), "otro servicio");
}

TEST_P(SecretStoreContract, KeepsBinaryValuesExactly) {
  std::string key = randomBytes(32) + std::string("\0\xff\x80", 3);
  ASSERT_TRUE(store_->set(service_, account_, key));
  auto got = store_->get(service_, account_);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, key);
}

TEST_P(SecretStoreContract, KeepsServicesAndAccountsApart) {
  ASSERT_TRUE(store_->set(service_, account_, "uno"));
  ASSERT_TRUE(store_->set(other_service_, account_, "dos"));
  ASSERT_TRUE(store_->set(service_, other_account_, "tres"));
  EXPECT_EQ(store_->get(service_, account_)->value_or("-"), "uno");
  EXPECT_EQ(store_->get(other_service_, account_)->value_or("-"), "dos");
  EXPECT_EQ(store_->get(service_, other_account_)->value_or("-"), "tres");
  ASSERT_TRUE(store_->remove(other_service_, account_));
  EXPECT_EQ(store_->get(service_, account_)->value_or("-"), "uno");
  EXPECT_FALSE(store_->get(other_service_, account_)->has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, SecretStoreContract,
    ::testing::Values(Backend{"file", [](const std::string& d) { return fileSecretStore(d + "/sub/secretos.json"); }},
                      Backend{"libsecret", [](const std::string&) { return libsecretStore(); }}),
    [](const auto& info) { return info.param.name; });

// --- The file backend's own promises ------------------------------------------------------

TEST(FileSecretStore, FileIsReadableOnlyByTheUser) {
  testing::TempDir dir;
  std::string path = dir.file("secretos.json");
  testing::writeFile(path + ".tmp", "stale");
  ::chmod((path + ".tmp").c_str(), 0644);
  ASSERT_TRUE(fileSecretStore(path)->set("s", "a", "v"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A secrets file that other users may read or change is refused with the file and the fix named,
// and left as it is; once it is the user's alone again it is read as before.
TEST(FileSecretStore, AFileOthersMayReadIsRefusedUntilItIsPrivateAgain) {
  testing::TempDir dir;
  const std::string path = dir.file("secretos.json");
  ASSERT_TRUE(fileSecretStore(path)->set("s", "a", "clave"));
  const std::string stored = testing::readFile(path);
  for (mode_t mode : {0644, 0640, 0604, 0660, 0602}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto store = fileSecretStore(path);
    auto got = store->get("s", "a");
    ASSERT_FALSE(got);
    EXPECT_NE(got.message().find(path), std::string::npos) << got.message();
    EXPECT_NE(got.message().find("chmod 600 " + path), std::string::npos) << got.message();
    EXPECT_FALSE(store->set("s", "b", "otra"));
    EXPECT_FALSE(store->create("s", "c", "otra"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << "the refused file was changed";
    EXPECT_EQ(testing::readFile(path), stored);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(fileSecretStore(path)->get("s", "a").value(), std::optional<std::string>("clave"));
}

TEST(FileSecretStore, AnUnreadableFileIsAnErrorNeverAnEmptyStore) {
  testing::TempDir dir;
  std::string path = dir.file("secretos.json");
  ASSERT_TRUE(fileSecretStore(path)->set("s", "a", "v"));
  testing::writeFile(path, "{\"s\": {\"a\": ");  // cut short
  auto store = fileSecretStore(path);
  EXPECT_FALSE(store->get("s", "a"));
  EXPECT_FALSE(store->get("s", "other"));
  EXPECT_FALSE(store->set("s", "b", "w"));
  EXPECT_FALSE(store->remove("s", "a"));
  EXPECT_EQ(testing::readFile(path), "{\"s\": {\"a\": ") << "a refused change must not rewrite the file";

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file should be
  EXPECT_FALSE(store->get("s", "a"));
}

TEST(SecretStoreChoice, FileWhenChosenInTheSettings) {
  testing::TempDir dir;
  testing::ScopedEnv data("CORVENA_DATA_DIR", dir.path().c_str());
  testing::ScopedEnv kind("CORVENA_SECRET_STORE", "file");
  ScopedCoreEnv context;  // the choice is made afresh in a context of its own
  auto store = secretStore();
  EXPECT_EQ(store->kind(), "file");
  ASSERT_TRUE(store->set("s", "a", "v"));
  EXPECT_TRUE(std::filesystem::exists(dir.file(kSecretsFileName)));
}

// --- A keyring that stays locked ------------------------------------------------------------

// Locks the default collection of the session's Secret Service.
void lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// The Secret Service answers a lookup of an item it could not unlock as it answers one of an
// absent item; the database key must then fail, never be replaced by a new one. Locking the
// keyring shared by the running suites would disturb them, so the test runs itself again in a
// private keyring of its own, without a display (the unlock prompt cannot show and is refused).
TEST(LibsecretStoreLocked, AnItemThatStaysLockedIsAnErrorNeverAbsent) {
  if (!std::getenv("CORVENA_SECRET_SERVICE_AVAILABLE"))
    GTEST_SKIP() << "no Secret Service here (run the tests through scripts/with-keyring.sh)";
  if (!std::getenv("CORVENA_PRIVATE_KEYRING")) {
    EXPECT_TRUE(testing::passesInPrivateKeyring("LibsecretStoreLocked.*")) << "the run in a private keyring failed";
    return;
  }

  testing::TempDir folder;
  auto store = libsecretStore();
  const std::string key = randomBytes(32);
  ASSERT_TRUE(store->set(kDbKeyService, databaseKeyAccount(folder.path()), key));
  lockDefaultCollection();

  auto got = store->get(kDbKeyService, databaseKeyAccount(folder.path()));
  ASSERT_FALSE(got) << "a locked item read as absent";
  EXPECT_NE(got.message().find(kUnlockHint), std::string::npos) << got.message();
  EXPECT_FALSE(databaseKey(folder.path(), KeyStores{store, fileSecretStore(folder.file(kSecretsFileName))})())
      << "a locked key was answered with a new one";
  EXPECT_FALSE(store->create(kDbKeyService, databaseKeyAccount(folder.path()), randomBytes(32)))
      << "a new item was stored next to a locked one";
  EXPECT_FALSE(store->remove(kDbKeyService, databaseKeyAccount(folder.path()))) << "a locked item was reported deleted";
  auto absent = store->get(kDbKeyService, "nunca-guardado");
  ASSERT_TRUE(absent) << absent.message();
  EXPECT_FALSE(absent->has_value());
}
}  // namespace
}  // namespace corvena::host

namespace corvena::host {
namespace {

// Runs in a fresh copy of the test binary, so no earlier bus connection is reused.
TEST(SecretStoreChoiceDeathTest, FallsBackToTheFileWithOneWarningWhenNoSecretServiceAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvena-bus", 1);
        ::setenv("CORVENA_DATA_DIR", dir.path().c_str(), 1);
        ::unsetenv("CORVENA_SECRET_STORE");
        ScopedCoreEnv context;
        LogCapture log;
        bool file = secretStore()->kind() == "file" && secretStore()->kind() == "file";
        std::exit(file && log.lines().size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no responde ningún Secret Service: los secretos se guardan en .*secretos.json");
}

}  // namespace
}  // namespace corvena::host
