// Starts of the built program against a real gnome-keyring whose daemon was restarted, so that it
// loads the login collection from disk, locked (the state after a login that does not unlock it,
// or after the daemon crashed). With a database in the folder the start may only read the key:
// every other answer stops it with a message about the keyring, and neither the key item, nor
// the secrets file, nor the database file changes; once the keyring is unlocked the data opens.
//
// Each case restarts the daemon, which would disturb the suites that share the test keyring, so
// it runs again in a private keyring of its own (scripts/with-keyring.sh), without a display.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "core/common/json.h"
#include "host/db_file.h"
#include "support.h"

namespace corvena::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "corvena-test";  // the private keyring's (scripts/with-keyring.sh)

struct Finished {
  int status = -1;
  std::string out, err;
};

// A run of the program, its output going to files.
struct Running {
  pid_t pid = -1;
  std::shared_ptr<testing::TempDir> logs = std::make_shared<testing::TempDir>();

  Finished finish() const {
    Finished done;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) done.status = WEXITSTATUS(status);
    done.out = testing::readFile(logs->file("out"));
    done.err = testing::readFile(logs->file("err"));
    return done;
  }
};

// Starts the program with the environment of the test, changed by `env` ("NAME=value", or "NAME"
// to drop it); no display, so no prompt can show unless a scripted one is installed.
Running spawnCorvena(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Running run;
  std::vector<std::string> drop = {"DISPLAY", "WAYLAND_DISPLAY", "CORVENA_SECRET_STORE"};
  for (const auto& e : env) drop.push_back(e.substr(0, e.find('=')));
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || v.starts_with(d + "=");
    if (!dropped) vars.push_back(v);
  }
  for (const auto& e : env)
    if (e.find('=') != std::string::npos) vars.push_back(e);
  std::vector<std::string> argvText = {std::string(CORVENA_BINARY_DIR) + "/app/corvena"};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, run.logs->file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, run.logs->file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

Finished runCorvena(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return spawnCorvena(args, env).finish();
}

// Replaces the running daemon by a new one that loads the collection from disk: locked, or
// unlocked with the password (as a login does). `prompter` names the bus peer that shows its
// prompts.
void restartKeyring(bool unlocked, const std::string& prompter = "") {
  secret_service_disconnect();
  std::string command = prompter.empty() ? "" : "GNOME_KEYRING_TEST_PROMPTER=" + prompter + " ";
  command += unlocked ? std::string("printf ") + kPassword + " | gnome-keyring-daemon --replace --unlock"
                      : "gnome-keyring-daemon --replace </dev/null";
  command += " --components=secrets -d >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The secrets of every item of `account`, whatever its schema (the keyring must be unlocked).
std::vector<std::string> keyItems(const std::string& account) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_TRUE(service) << (error ? error->message : "");
  if (!service) return {};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(
      service, nullptr, attributes, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  EXPECT_FALSE(error) << (error ? error->message : "");
  std::vector<std::string> secrets;
  for (GList* i = items; i; i = i->next) {
    EXPECT_FALSE(secret_item_get_locked(SECRET_ITEM(i->data))) << "inspected a locked keyring";
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(i->data))) {
      gsize size = 0;
      const gchar* data = secret_value_get(value, &size);
      secrets.emplace_back(data, size);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error) g_error_free(error);
  return secrets;
}

void deleteKeyItems(const std::string& account) {
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  EXPECT_TRUE(secret_password_clearv_sync(nullptr, attributes, nullptr, &error)) << (error ? error->message : "");
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
}

void putKeyBack(const std::string& account, const std::string& key) {
  const SecretSchema* schema =
      secret_schema_new(kDbKeyService, SECRET_SCHEMA_NONE, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_store_binary_sync(schema, SECRET_COLLECTION_DEFAULT, "clave", value, nullptr, &error,
                                                "account", account.c_str(), nullptr))
      << (error ? error->message : "");
  secret_value_unref(value);
  secret_schema_unref(const_cast<SecretSchema*>(schema));
  if (error) g_error_free(error);
}

// A scripted unlock prompt: the prompter that gnome-keyring's own tests use, which answers the
// next prompt with a password. Loaded at run time; nothing when the library is not installed.
struct ScriptedPrompter {
  const char* (*start)() = nullptr;
  void (*expectPassword)(const char*, const char*, ...) = nullptr;
  int (*expecting)() = nullptr;

  static ScriptedPrompter* load() {
    static ScriptedPrompter prompter;
    static void* library = dlopen("libgcr-base-3.so.1", RTLD_NOW);
    if (!library) return nullptr;
    prompter.start = reinterpret_cast<const char* (*)()>(dlsym(library, "gcr_mock_prompter_start"));
    prompter.expectPassword = reinterpret_cast<void (*)(const char*, const char*, ...)>(
        dlsym(library, "gcr_mock_prompter_expect_password_ok"));
    prompter.expecting = reinterpret_cast<int (*)()>(dlsym(library, "gcr_mock_prompter_is_expecting"));
    return prompter.start && prompter.expectPassword && prompter.expecting ? &prompter : nullptr;
  }
};

// A prompter that never answers: a bus peer that takes every call and replies to none, and tells
// when the first one arrived (the keyring's unlock prompt is then up).
class SilentPrompter {
 public:
  SilentPrompter() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
    g_free(address);
    EXPECT_TRUE(bus_) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (bus_) g_dbus_connection_add_filter(bus_, &SilentPrompter::take, this, nullptr);
  }
  ~SilentPrompter() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  std::string name() const { return bus_ ? g_dbus_connection_get_unique_name(bus_) : ""; }
  // True once a call came, within a bound that only a broken keyring reaches.
  bool waitForPrompt() {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, std::chrono::seconds(60), [this] { return prompted_; });
  }

 private:
  static GDBusMessage* take(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* prompter = static_cast<SilentPrompter*>(self);
    {
      std::lock_guard lock(prompter->mutex_);
      prompter->prompted_ = true;
    }
    prompter->asked_.notify_all();
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool prompted_ = false;
};

// Ends the running keyring daemon (started by this test, in its private session).
void killKeyringDaemon() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  ASSERT_TRUE(reply) << (error ? error->message : "");
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  ASSERT_GT(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
}

class KeyringStart;

struct Case {
  const char* name;
  std::function<void(KeyringStart&)> run;
};

class KeyringStart : public ::testing::TestWithParam<Case> {
 public:
  // What a refused start must leave as it was.
  struct Snapshot {
    std::string database, secrets, place;
    bool hasSecrets = false;
    std::vector<std::string> keys;
    bool operator==(const Snapshot&) const = default;
    // A start that opened the data may rewrite the database, and only that.
    Snapshot keysOnly() const {
      Snapshot s = *this;
      s.database.clear();
      return s;
    }
    friend void PrintTo(const Snapshot& s, std::ostream* out) {
      *out << "{database " << s.database.size() << " bytes, secrets file " << (s.hasSecrets ? "" : "absent ")
           << s.secrets.size() << " bytes, place «" << s.place << "», key items";
      for (const auto& key : s.keys) *out << " #" << std::hash<std::string>()(key) % 100000;
      *out << "}";
    }
  };

  std::string defaultFolder() const { return std::string(std::getenv("XDG_DATA_HOME")) + "/com.tesselwork.corvena"; }

  // Writes a wallet, which needs the key (a start that only reads an empty folder does not).
  Finished addWallet(const std::string& folder, const std::vector<std::string>& env = {}) {
    return runCorvena({"api", "POST", "/api/wallets",
                       R"({"name":"Bróker","currency":"EUR","color":"#336699","iconType":"acciones"})"},
                      withFolder(folder, env));
  }

  // A folder with one wallet, made with the keyring as it is now.
  void makeData(const std::string& folder, const std::vector<std::string>& env = {}) {
    auto made = addWallet(folder, env);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::exists(folder + "/" + kDbFileName));
  }

  Snapshot snapshot(const std::string& folder, const std::string& account) const {
    Snapshot s;
    s.database = testing::readFile(folder + "/" + kDbFileName);
    s.hasSecrets = fs::exists(folder + "/" + kSecretsFileName);
    s.secrets = testing::readFile(folder + "/" + kSecretsFileName);
    s.place = testing::readFile(folder + "/" + kKeyPlaceFileName);
    s.keys = keyItems(account);
    return s;
  }

  Running spawnStart(const std::string& folder, const std::vector<std::string>& env = {}) {
    return spawnCorvena({"api", "GET", "/api/wallets"}, withFolder(folder, env));
  }
  Finished start(const std::string& folder, const std::vector<std::string>& env = {}) {
    return spawnStart(folder, env).finish();
  }

  // The start is refused with `message`, and (seen once the keyring answers, unlocked) nothing
  // changed.
  // (A refusal that comes from the background write of a new folder's first image fails the run
  // too: `api` does not end as if its change were stored.)
  void expectRefused(const Finished& run, const char* message) {
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kUndecryptable), std::string::npos) << "the keyring's answer was taken for a bad file";
  }

  void expectOpens(const std::string& folder, const std::vector<std::string>& env = {}) {
    auto opened = start(folder, env);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("Bróker"), std::string::npos) << opened.out;
  }

 private:
  std::vector<std::string> withFolder(const std::string& folder, std::vector<std::string> env) const {
    env.push_back(folder == defaultFolder() ? "CORVENA_DATA_DIR" : "CORVENA_DATA_DIR=" + folder);
    return env;
  }
};

TEST_P(KeyringStart, NeverWritesAKeyWhileADatabaseExists) {
  if (!std::getenv("CORVENA_SECRET_SERVICE_AVAILABLE"))
    GTEST_SKIP() << "no Secret Service here (run the tests through scripts/with-keyring.sh)";
  if (!std::getenv("CORVENA_PRIVATE_KEYRING")) {
    EXPECT_TRUE(testing::passesInPrivateKeyring(std::string("Cases/KeyringStart.NeverWritesAKeyWhileADatabaseExists/") +
                                                GetParam().name))
        << "the run in a private keyring failed";
    return;
  }
  GetParam().run(*this);
}

const std::string kDefaultAccount = kDbKeyAccount;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringStart,
    ::testing::Values(Case{"lockedFromStartWithoutAPrompt",
                           [](KeyringStart& t) {
                             const std::string folder = t.defaultFolder();
                             t.makeData(folder);
                             const auto before = t.snapshot(folder, kDefaultAccount);
                             ASSERT_EQ(before.keys.size(), 1u);
                             restartKeyring(false);
                             t.expectRefused(t.start(folder), kUnlockHint);
                             restartKeyring(true);
                             EXPECT_EQ(t.snapshot(folder, kDefaultAccount), before);
                             t.expectOpens(folder);
                           }},
                      Case{"lockedFromStartWithThePromptAnswered",
                           [](KeyringStart& t) {
                             ScriptedPrompter* prompter = ScriptedPrompter::load();
                             if (!prompter) GTEST_SKIP() << "no scripted prompter here (libgcr-base-3)";
                             const std::string folder = t.defaultFolder();
                             t.makeData(folder);
                             const auto before = t.snapshot(folder, kDefaultAccount);
                             const std::string name = prompter->start();
                             prompter->expectPassword(kPassword, nullptr);
                             restartKeyring(false, name);
                             t.expectOpens(folder);
                             EXPECT_FALSE(prompter->expecting()) << "the start did not ask to unlock the keyring";
                             EXPECT_EQ(t.snapshot(folder, kDefaultAccount).keysOnly(), before.keysOnly());
                           }},
                      Case{"promptVanishes",
                           [](KeyringStart& t) {
                             const std::string folder = t.defaultFolder();
                             t.makeData(folder);
                             const auto before = t.snapshot(folder, kDefaultAccount);
                             SilentPrompter prompter;
                             restartKeyring(false, prompter.name());
                             Running run = t.spawnStart(folder);
                             ASSERT_TRUE(prompter.waitForPrompt()) << "the start never asked to unlock the keyring";
                             killKeyringDaemon();
                             t.expectRefused(run.finish(), "se cerró sin contestar");
                             restartKeyring(true);
                             EXPECT_EQ(t.snapshot(folder, kDefaultAccount), before);
                             t.expectOpens(folder);
                           }},
                      Case{"keyDeleted",
                           [](KeyringStart& t) {
                             const std::string folder = t.defaultFolder();
                             t.makeData(folder);
                             auto before = t.snapshot(folder, kDefaultAccount);
                             ASSERT_EQ(before.keys.size(), 1u);
                             deleteKeyItems(kDefaultAccount);
                             t.expectRefused(t.start(folder), kKeyAbsent);
                             auto after = t.snapshot(folder, kDefaultAccount);
                             EXPECT_TRUE(after.keys.empty()) << "a new key was stored";
                             after.keys = before.keys;
                             EXPECT_EQ(after, before);
                             putKeyBack(kDefaultAccount, before.keys[0]);
                             t.expectOpens(folder);
                           }},
                      Case{"noSecretService",
                           [](KeyringStart& t) {
                             const std::string folder = t.defaultFolder();
                             t.makeData(folder);
                             const auto before = t.snapshot(folder, kDefaultAccount);
                             t.expectRefused(
                                 t.start(folder, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvena-bus"}),
                                 kNoKeyring);
                             EXPECT_EQ(t.snapshot(folder, kDefaultAccount), before);
                             t.expectOpens(folder);
                           }},
                      Case{"secondFolderCreatedWhileLocked",
                           [](KeyringStart& t) {
                             const std::string first = t.defaultFolder();
                             const std::string second = std::string(std::getenv("XDG_DATA_HOME")) + "/otra-carpeta";
                             t.makeData(first);
                             const auto before = t.snapshot(first, kDefaultAccount);
                             restartKeyring(false);
                             t.expectRefused(t.addWallet(second), kUnlockHint);
                             EXPECT_FALSE(fs::exists(second + "/" + kDbFileName));
                             EXPECT_FALSE(fs::exists(second + "/" + kKeyPlaceFileName));
                             restartKeyring(true);
                             EXPECT_EQ(t.snapshot(first, kDefaultAccount), before);
                             EXPECT_TRUE(keyItems(databaseKeyAccount(second)).empty());
                             t.makeData(second);
                             EXPECT_EQ(keyItems(databaseKeyAccount(second)).size(), 1u)
                                 << "the second folder has its own key";
                             EXPECT_EQ(t.snapshot(first, kDefaultAccount), before);
                             t.expectOpens(first);
                             t.expectOpens(second);
                           }},
                      Case{"fallbackFolderAfterTheKeyringReturns",
                           [](KeyringStart& t) {
                             const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/sin-llavero";
                             t.makeData(folder, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvena-bus"});
                             const auto before = t.snapshot(folder, databaseKeyAccount(folder));
                             ASSERT_TRUE(before.hasSecrets);
                             EXPECT_TRUE(before.keys.empty());
                             t.expectOpens(folder);
                             EXPECT_EQ(t.snapshot(folder, databaseKeyAccount(folder)).keysOnly(), before.keysOnly())
                                 << "the folder's key moved or was written again";
                             restartKeyring(false);
                             t.expectOpens(folder);  // a locked keyring is no obstacle: the key is in the folder
                           }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvena::host
