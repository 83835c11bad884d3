/*
 * Checks host commands by their replies and by what reached the fakes behind them, then checks
 * restartApp with a callback in place of the real exec. The HostCommands fixture installs a file
 * secret store, an owner check and a URL opener through ScopedCoreEnv, all over a temporary data
 * folder, and its tests call runHostCommand through run(). The RestartApp tests do without the
 * fixture: they register a store with rememberDesktopStore, and clear it at the end so that it
 * does not carry over into another test.
 */
#include "host/commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "host/db_file.h"
#include "host/encrypted_store.h"
#include "host/owner_check.h"
#include "host/restart.h"
#include "host/secret_store.h"
#include "host/url_opener.h"
#include "support.h"

namespace corvena::host {
namespace {

// Answers from its public fields, which a test may change between calls, and records each reason
// it was given.
class FakeOwnerCheck : public OwnerCheck {
 public:
  OwnerCheckAvailability availability() override { return {available, available ? "" : "sin polkit"}; }
  Status authenticate(const std::string& reason) override {
    reasons.push_back(reason);
    return answer;
  }
  bool available = true;
  // A default Status counts as success, so authentication passes until a test sets an error here.
  Status answer;
  std::vector<std::string> reasons;
};

// Reports success without opening anything; the list shows which URLs got past the command's
// validation.
class RecordingOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    return Status::Ok();
  }
  std::vector<std::string> opened;
};

class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreOptions options;
    options.secrets = fileSecretStore(dir_.file(kSecretsFileName));
    options.ownerCheck = check_;
    options.urlOpener = opener_;
    context_ = std::make_unique<ScopedCoreEnv>(std::move(options));
  }
  // Members are destroyed in reverse order, which would leave context_ until after the folder and
  // the environment variable had gone. Resetting it here ends it while both still exist.
  void TearDown() override { context_.reset(); }
  Result<CommandReply> run(const std::string& name, const Json& args = nullptr) {
    return runHostCommand(name, args, "");
  }
  std::unique_ptr<ScopedCoreEnv> context_;

  testing::TempDir dir_;
  // Must stay below dir_, whose path it reads when it is initialised.
  testing::ScopedEnv data_{"CORVENA_DATA_DIR", dir_.path().c_str()};
  std::shared_ptr<FakeOwnerCheck> check_ = std::make_shared<FakeOwnerCheck>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

TEST_F(HostCommands, UnknownNamesFailAndTheTableKeepsAnswering) {
  // Near misses are included: "secret_gets" has one letter too many and "SECRET_GET" differs only
  // in case, so names must match exactly.
  for (const char* name : {"db_load", "db_save", "", "secret_gets", "SECRET_GET"}) {
    auto reply = run(name, Json::object());
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.message(), std::string("orden desconocida del anfitrión: ") + name);
  }
  EXPECT_TRUE(run("secret_get", {{"key", "pf_price_key"}}));
}

TEST_F(HostCommands, SecretsFollowTheAbsentItemRules) {
  EXPECT_EQ(run("secret_get", {{"key", "pf_price_key"}})->value, nullptr);
  // Removing an item that does not exist succeeds, with the same null reply as reading one.
  EXPECT_EQ(run("secret_remove", {{"key", "pf_price_key"}})->value, nullptr);
  ASSERT_TRUE(run("secret_set", {{"key", "pf_price_key"}, {"value", "clave-eodhd"}}));
  EXPECT_EQ(run("secret_get", {{"key", "pf_price_key"}})->value, "clave-eodhd");
  ASSERT_TRUE(run("secret_remove", {{"key", "pf_price_key"}}));
  EXPECT_EQ(run("secret_get", {{"key", "pf_price_key"}})->value, nullptr);
}

// The page reaches only its own secrets: the sync sessions, the database key and any other name
// are refused by all three commands, and what the store holds under them stays as it was.
TEST_F(HostCommands, TheCoresSecretsAreNotReachableFromThePage) {
  // Obtained before the refused calls, so that the last line can show that the same key still
  // comes back.
  auto key = databaseKey(dir_.path(), keyStoresFor(dir_.path()))();
  ASSERT_TRUE(key) << key.message();
  auto store = secretStore();
  ASSERT_TRUE(store->set(kSecretsService, "sync_session", "{\"accessToken\":\"t\"}"));
  ASSERT_TRUE(store->set(kSecretsService, "sync_vault", "{\"k\":\"clave-de-datos\"}"));
  // The name with a trailing space shows that accounts are compared without trimming, and the
  // empty name is refused like the others.
  for (const std::string& account : {std::string("sync_session"), std::string("sync_vault"), std::string(kDbKeyAccount),
                                     databaseKeyAccount(dir_.path()), std::string("pf_price_key "), std::string()}) {
    for (const auto& [command, args] : {std::pair{"secret_get", Json{{"key", account}}},
                                        std::pair{"secret_set", Json{{"key", account}, {"value", "x"}}},
                                        std::pair{"secret_remove", Json{{"key", account}}}}) {
      auto reply = run(command, args);
      ASSERT_FALSE(reply) << command << " " << account;
      EXPECT_EQ(reply.message(), std::string(command) + ": el secreto «" + account + "» no es de la interfaz");
    }
  }
  EXPECT_EQ(store->get(kSecretsService, "sync_session").value(), "{\"accessToken\":\"t\"}");
  EXPECT_EQ(store->get(kSecretsService, "sync_vault").value(), "{\"k\":\"clave-de-datos\"}");
  // A refused secret_set must not have created an entry. The key obtained above is not expected
  // under kDbKeyAccount either.
  for (const char* account : {"", "pf_price_key ", kDbKeyAccount})
    EXPECT_FALSE(store->get(kSecretsService, account).value().has_value()) << account;
  EXPECT_EQ(databaseKey(dir_.path(), keyStoresFor(dir_.path()))().value(), *key);
}

struct BadArgs {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits
  // only.
  const char* name;
  const char* command;
  Json args;
};

class HostCommandArguments : public HostCommands, public ::testing::WithParamInterface<BadArgs> {};

TEST_P(HostCommandArguments, MissingOrMistypedArgumentsFailTheCall) {
  auto reply = run(GetParam().command, GetParam().args);
  ASSERT_FALSE(reply);
  // rfind with position 0 can match only at the start, so a result of 0 means that the message has
  // this prefix.
  EXPECT_EQ(reply.message().rfind(std::string("argumentos no válidos para ") + GetParam().command, 0), 0u)
      << reply.message();
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_TRUE(check_->reasons.empty());
}

// The cases cover absent, null and mistyped values, a wrong property name and an array in place of
// an object. In setWithoutValue the key "k" is not one of the page's secrets, yet the argument
// error is expected, so arguments are checked before the secret's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandArguments,
    ::testing::Values(BadArgs{"noArguments", "secret_get", nullptr}, BadArgs{"numberKey", "secret_get", {{"key", 3}}},
                      BadArgs{"setWithoutValue", "secret_set", {{"key", "k"}}},
                      BadArgs{"removeWithArray", "secret_remove", Json::array({"k"})},
                      BadArgs{"backupWithoutSuffix", "db_backup", Json::object()},
                      BadArgs{"authenticateWithoutReason", "authenticate", Json::object()},
                      BadArgs{"loginWithoutChallenge", "apple_web_login", {{"challenge", nullptr}}},
                      BadArgs{"openWithoutUrl", "open_url", {{"href", "https://x.es"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(HostCommands, DbBackupCopiesTheDataFolderFile) {
  // With no database file yet there is nothing to copy: the command succeeds and replies null
  // instead of a path.
  EXPECT_EQ(run("db_backup", {{"suffix", "antes-de-sincronizar"}})->value, nullptr);
  EncryptedDbFile file(dir_.path(), databaseKey(dir_.path(), keyStoresFor(dir_.path())));
  // The content need not be a real database, since the test only compares the bytes of the two
  // files.
  ASSERT_TRUE(file.save("imagen"));
  auto reply = run("db_backup", {{"suffix", "antes-de-sincronizar"}});
  ASSERT_TRUE(reply) << reply.message();
  EXPECT_EQ(reply->value, dir_.file("fondario.db.enc.antes-de-sincronizar"));
  EXPECT_EQ(testing::readFile(dir_.file("fondario.db.enc.antes-de-sincronizar")),
            testing::readFile(dir_.file("fondario.db.enc")));
  // The suffix becomes part of a file name, so one that contains a path is refused.
  EXPECT_FALSE(run("db_backup", {{"suffix", "../fuera"}}));
}

TEST_F(HostCommands, AuthenticatePassesTheReasonAndTheCheckAnswer) {
  ASSERT_TRUE(run("authenticate", {{"reason", "Desbloquea Corvena"}}));
  check_->answer = Err("cancel");
  auto refused = run("authenticate", {{"reason", "Desbloquea Corvena"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "cancel");
  // Two entries show that the refused call also reached the check, with its reason unchanged.
  EXPECT_EQ(check_->reasons, (std::vector<std::string>{"Desbloquea Corvena", "Desbloquea Corvena"}));
}

TEST_F(HostCommands, OwnerCheckStatusTellsWhetherTheLockCanBeOffered) {
  // The fake's empty reason is expected as null in the reply when the check is available.
  EXPECT_EQ(run("owner_check_status")->value, (Json{{"available", true}, {"reason", nullptr}}));
  check_->available = false;
  EXPECT_EQ(run("owner_check_status")->value, (Json{{"available", false}, {"reason", "sin polkit"}}));
}

TEST_F(HostCommands, OpenUrlValidatesBeforeOpening) {
  EXPECT_EQ(run("open_url", {{"url", "http://example.com"}}).message(), "URL no válida");
  ASSERT_TRUE(run("open_url", {{"url", "https://example.com"}}));
  // Only the https address is in the list, so the http one was refused before it reached the
  // opener.
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"https://example.com"});
}

// --- restart_app --------------------------------------------------------------------------

class CountingStore : public corvena::MemoryByteStore {
 public:
  // Counts instead of writing, so a test can tell whether the flush came before the exec.
  void flush() override { ++flushes; }
  int flushes = 0;
};

TEST(RestartApp, WritesPendingImagesThenStartsTheSameCommandLine) {
  auto store = std::make_shared<CountingStore>();
  rememberDesktopStore(store);
  std::vector<std::string> argv;
  // No flush count can be -1, so a callback that never ran is not mistaken for one that ran before
  // any flush.
  int flushesAtExec = -1;
  Status result = restartApp([&](const std::string& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, "/proc/self/exe");
    argv = args;
    flushesAtExec = store->flushes;
    return Status(Err("exec stand-in"));
  });
  EXPECT_EQ(result.message(), "exec stand-in");
  EXPECT_EQ(flushesAtExec, 1);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv, ownCommandLine());
  EXPECT_NE(argv[0].find("host_tests"), std::string::npos) << argv[0];
  rememberDesktopStore({});
}

// Makes one save fail, expects the restart to be refused without an exec, then clears the obstacle
// and expects the second attempt to write the same change and reach the exec.
TEST(RestartApp, ARestartThatCannotWriteTheLiveDatabaseIsRefusedAndLosesNothing) {
  testing::TempDir dir;
  const std::string key(32, 'k');
  auto file = std::make_shared<EncryptedDbFile>(dir.path(), [key] { return Result<std::string>(key); });
  auto store = std::make_shared<EncryptedByteStore>(file, std::nullopt, nullptr);
  {
    CoreLock lock;
    ASSERT_TRUE(db::initDb(store));
  }
  store->flush();  // the first image is written in the background
  rememberDesktopStore(store);
  // The background save of this write fails: the temporary file's name is taken by a folder.
  const std::string blocker = dir.file(std::string(kDbFileName) + ".tmp");
  // The folder must be made after the first image is written, or that save would fail as well.
  std::filesystem::create_directory(blocker);
  {
    CoreLock lock;
    db::writeUserSetting("local", "preferences", "{\"idioma\":\"es\"}");
  }
  // flush returns nothing, so the failed save has to show through the status of restartApp below.
  store->flush();
  int execs = 0;
  auto exec = [&](const std::string&, const std::vector<std::string>&) {
    ++execs;
    return Status(Err("exec stand-in"));
  };
  Status refused = restartApp(exec);
  EXPECT_EQ(execs, 0);
  EXPECT_EQ(refused.message().rfind("no se pudo guardar la base antes de reiniciar: ", 0), 0u) << refused.message();

  // Nothing is written to the database between the two attempts, so the second one can succeed
  // only if the change was still pending.
  std::filesystem::remove(blocker);
  EXPECT_EQ(restartApp(exec).message(), "exec stand-in");
  EXPECT_EQ(execs, 1);
  {
    CoreLock lock;
    auto written = file->load();
    ASSERT_TRUE(written);
    // Compared under the lock, so that the live database cannot change between loading the file
    // and serializing.
    EXPECT_EQ(*written, db::serialize());
    db::closeDb();
  }
  rememberDesktopStore({});
}

}  // namespace
}  // namespace corvena::host
