// Two real `corvena serve` processes, each with its own data folder, synchronising through the
// fake account server: what one device does reaches the other, edits on both stop at a
// conflict, and a new vault made elsewhere is noticed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/common/json.h"
#include "core/db/db.h"
#include "sync/crypto.h"
#include "sync/payload.h"
#include "sync/snapshot.h"
#include "sync/vault.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/host/corvena_process.h"

namespace corvena {
namespace {

using namespace testing_process;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassphrase = "frase compartida entre equipos";

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Answer {
  int status = 0;
  Json body;
};

// One device: a `corvena serve` on its own data folder, signed in to the fake's account through
// a session written into its secret file before it starts.
class Device {
 public:
  Device(const std::string& name, fakes::FakeCloud& cloud) {
    dir_ = fs::temp_directory_path() / ("corvena-dev-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fakes::FakeTokens t = cloud.signInDirectly(kEmail);
    Json session = {
        {"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresAt", wallClockMs() + 3'600'000}};
    Json secrets = {{"com.tesselwork.corvena.secrets", {{"sync_session", sync::base64Encode(session.dump())}}}};
    FILE* f = std::fopen((dir_ / "secretos.json").c_str(), "w");
    std::fputs(secrets.dump().c_str(), f);
    std::fclose(f);
    // The secrets file holds the database key: the program refuses one that others can read.
    fs::permissions(dir_ / "secretos.json", fs::perms::owner_read | fs::perms::owner_write);
    child_ = spawnCorvena({"serve", "--port", "0", "--no-browser"}, dir_,
                          {"CORVENA_SECRET_STORE=file", "CORVENA_URL_CLOUD=" + cloud.url()});
    const std::string line = readLine(child_.out);
    const std::string prefix = "Corvena: http://127.0.0.1:";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    const size_t slash = line.find("/?token=");
    port_ = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
    token_ = line.substr(slash + 8);
  }
  ~Device() {
    kill(child_.pid, SIGTERM);
    int status = 0;
    waitpid(child_.pid, &status, 0);
    readAll(child_.out);
    readAll(child_.err);
    fs::remove_all(dir_);
  }

  Answer call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    httplib::Headers headers = {{"Authorization", "Bearer " + token_}};
    httplib::Result r = method == "GET"      ? client.Get(path, headers)
                        : method == "DELETE" ? client.Delete(path, headers, body.dump(), "application/json")
                        : method == "PATCH"  ? client.Patch(path, headers, body.dump(), "application/json")
                                             : client.Post(path, headers, body.dump(), "application/json");
    if (!r) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return {};
    }
    return {r->status, r->body.empty() ? Json() : Json::parse(r->body)};
  }

  std::string addWallet(const std::string& name) {
    Answer a = call("POST", "/api/wallets",
                    {{"name", name}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}});
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body.value("id", "");
  }

  std::vector<std::string> walletNames() {
    std::vector<std::string> names;
    for (const auto& w : call("GET", "/api/wallets").body) names.push_back(w["name"]);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string syncNow() {
    Answer a = call("POST", "/api/sync/now");
    return a.body.value("status", a.body.value("code", "?"));
  }

 private:
  fs::path dir_;
  Child child_;
  int port_ = 0;
  std::string token_;
};

TEST(MultiDevice, TwoDevicesKeepOneHistory) {
  fakes::FakeCloud cloud;
  Device a("a", cloud), b("b", cloud);

  // A switches sync on with its wallet; B, empty, opens the cloud copy.
  a.addWallet("Broker");
  Answer signedIn = a.call("POST", "/api/sync/sign-in");
  ASSERT_EQ(signedIn.status, 200) << signedIn.body.dump();
  EXPECT_EQ(signedIn.body["hasCloudCopy"], false);
  ASSERT_EQ(a.call("POST", "/api/sync/vault", {{"passphrase", kPassphrase}}).status, 200);
  Answer activated = a.call("POST", "/api/sync/activate");
  ASSERT_EQ(activated.status, 200) << activated.body.dump();
  EXPECT_EQ(b.call("POST", "/api/sync/sign-in").body["hasCloudCopy"], true);
  Answer opened = b.call("POST", "/api/sync/open", {{"passphrase", kPassphrase}});
  ASSERT_EQ(opened.status, 200) << opened.body.dump();
  EXPECT_EQ(opened.body["result"], "applied");
  EXPECT_EQ(b.walletNames(), (std::vector<std::string>{"Broker"}));

  // An edit on A reaches B.
  std::string cash = a.addWallet("Efectivo");
  EXPECT_EQ(a.syncNow(), "idle");
  EXPECT_EQ(b.syncNow(), "idle");
  EXPECT_EQ(b.walletNames(), (std::vector<std::string>{"Broker", "Efectivo"}));

  // Edits on both: A gets there first, B stops at a conflict that counts what only it has.
  a.addWallet("Solo en A");
  b.addWallet("Solo en B");
  EXPECT_EQ(a.syncNow(), "idle");
  EXPECT_EQ(b.syncNow(), "conflict");
  Json conflict = b.call("GET", "/api/sync/status").body["conflict"];
  EXPECT_EQ(conflict["local"]["only"]["wallets"], 1) << conflict.dump();
  EXPECT_EQ(conflict["cloud"]["only"]["wallets"], 1) << conflict.dump();
  // "Both" keeps every wallet, the cloud's as copies, and uploads the result; A then pulls it.
  Answer resolved = b.call("POST", "/api/sync/conflict", {{"choice", "both"}});
  ASSERT_EQ(resolved.status, 200) << resolved.body.dump();
  EXPECT_EQ(b.walletNames(), (std::vector<std::string>{"Broker", "Broker (nube)", "Efectivo", "Efectivo (nube)",
                                                       "Solo en A (nube)", "Solo en B"}));
  EXPECT_EQ(a.syncNow(), "idle");
  EXPECT_EQ(a.walletNames(), b.walletNames());

  // A wallet deleted on A disappears from B without a conflict.
  ASSERT_EQ(a.call("DELETE", "/api/wallets/" + cash).status, 204);
  EXPECT_EQ(a.syncNow(), "idle");
  EXPECT_EQ(b.syncNow(), "idle");
  EXPECT_EQ(a.walletNames(), b.walletNames());
  EXPECT_EQ(b.walletNames().size(), 5u);

  // A new vault made elsewhere: B can no longer open the cloud copy and says so.
  sync::NewVault other = sync::createVault("otra frase");
  Json summary = sync::snapshotSummary(db::kSchemaVersion, wallClockMs(), "Mac", 0, 0, nullptr);
  cloud.putDirectly(kEmail, sync::sealVault(other.session, sync::buildPayload(summary, "no es una base")));
  EXPECT_EQ(b.syncNow(), "wrong-passphrase");
  EXPECT_EQ(b.call("GET", "/api/sync/status").body["status"], "rekeyed");
  EXPECT_EQ(b.walletNames().size(), 5u) << "nothing lost";
}

}  // namespace
}  // namespace corvena
