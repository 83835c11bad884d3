// The sync engine against the fake account server over real HTTP, on a real live database.
// "The other device" is played by the test: it seals images under the same vault session and
// stores them in the fake as that device's PUT would.
#include "sync/engine.h"

#include <gtest/gtest.h>

#include "core/common/ids.h"
#include "core/db/db.h"
#include "core/net/http.h"
#include "sync/crypto.h"
#include "sync/failure.h"
#include "sync/payload.h"
#include "tests/db/db_fixture.h"
#include "tests/fakes/fake_cloud.h"

namespace corvena::sync {
namespace {

using testing_db::tx;
using testing_db::wallet;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassphrase = "frase de la nube";

// Joins a real engine and client to the fake cloud, with in-memory stores for secrets and files
// and a clock that the tests move by hand. The stores and the database belong to the fixture and
// not to the engine, so a new engine finds what the old one left. Nothing happens in the
// background: a timer fires when a test advances the clock and calls tick().
class SyncEngineTest : public testing_db::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Puts the fake's address into the environment; fetch would otherwise refuse it as an unlisted
    // origin.
    cloud_.useInEnvironment();
    store_ = open();
    // The client shares secrets_ with the engine and the tests, so tokens stored by one are seen
    // by the others.
    client_ = std::make_shared<CloudClient>(cloud_.url(), net::fetch, secrets_, [] { return nowMs(); });
    SyncServices s;
    s.cloud = client_;
    s.secrets = secrets_;
    s.files = files_;
    // Values each wallet at 100 EUR, so the amount in a summary also tells how many wallets were
    // counted.
    s.walletValues = [] {
      std::vector<WalletValue> out;
      for (size_t i = 0; i < db::readWallets().size(); ++i) out.push_back({100, "EUR"});
      return out;
    };
    s.userId = [] { return std::string("ana"); };
    s.notify = [this](const std::string& name, const Json& payload) {
      notices_.push_back(name);
      if (name == "sync-status") statuses_.push_back(payload["status"]);
    };
    // Stands in for the browser. It tells the fake which code belongs to this challenge, then
    // returns the query string a browser would bring back; the code has to be the same in both
    // lines.
    s.browserSignIn = [this](const std::string& challenge) -> Result<std::string> {
      cloud_.scriptExchange("abc-DEF_123", challenge, kEmail);
      return std::string("code=abc-DEF_123&state=x");
    };
    // Kept so that a test can swap a service, such as the cloud client, before it calls
    // restartEngine().
    services_ = s;
    restartEngine();
  }
  // A new engine over the same secrets, files and database, as after a restart.
  void restartEngine() {
    // The listener calls whatever engine_ holds at the time, so an old registration left in place
    // would notify the new engine twice for each save.
    if (unlisten_) unlisten_();
    engine_ = std::make_unique<SyncEngine>(services_);
    unlisten_ = db::onPersist([this] { engine_->onPersist(); });
  }
  void TearDown() override {
    // The listener goes first, because after the reset it would call through a null engine_.
    unlisten_();
    engine_.reset();
    DbTest::TearDown();
  }

  // Signed in and activated with one wallet and one transaction; the cloud holds version 1.
  void activate() {
    // The data is written before signing in, so the first upload already contains it. The steps
    // then follow the order a user takes: sign in, create the vault, finish the activation.
    db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana")});
    db::writeTransactions({tx("t1", "w1", "2023-01-05", "Compra", "SAN", 10, 4, 40)});
    auto signedIn = engine_->signIn();
    ASSERT_TRUE(signedIn.ok()) << signedIn.message();
    EXPECT_EQ(signedIn->dump(), R"({"hasCloudCopy":false,"email":"ana@example.com"})");
    ASSERT_TRUE(engine_->createNewVault(kPassphrase).ok());
    auto done = engine_->finishActivation();
    ASSERT_TRUE(done.ok()) << done.message();
    // base is the cloud version that this device last agreed with; many tests below start from 1.
    ASSERT_EQ(engine_->state().base, 1);
  }

  // Reads the session from the stored secret, so what a test seals has the same data key as the
  // engine's own copies. The two value() calls unwrap the store's result and then the optional
  // inside it.
  VaultSession session() { return sessionFromText(secrets_->get(kVaultSecret).value().value()).value(); }

  // The live database's image changed by `sql` (as the other device would have it).
  std::string editedImage(const std::string& sql) {
    // Works on a serialized copy, so the live database and the engine's dirty flag stay as they
    // are.
    auto foreign = db::openForeignDatabase(db::serialize());
    EXPECT_TRUE(foreign.ok());
    foreign->exec(sql);
    return foreign->serialize();
  }

  // Stores `image` in the cloud as the other device's push, made `createdAt` ms after now.
  int64_t otherDevicePushes(const std::string& image, int64_t laterMs = 60'000,
                            std::optional<VaultSession> under = std::nullopt) {
    // The clock stands still unless a test moves it, so the copy is stamped a minute ahead by
    // default. Without that it would not be newer than the copy the engine already knows.
    Json summary = snapshotSummary(db::kSchemaVersion, nowMs() + laterMs, "Mac", 0, 0, nullptr);
    return cloud_.putDirectly(kEmail, sealVault(under ? *under : session(), buildPayload(summary, image)));
  }

  std::vector<std::string> walletIds() {
    std::vector<std::string> ids;
    for (const auto& w : db::readWallets()) ids.push_back(w.id);
    return ids;
  }

  std::string status() { return engine_->statusJson()["status"]; }

  fakes::FakeCloud cloud_;
  std::shared_ptr<MemoryByteStore> store_;
  // Both stores outlive the engine; a restart in these tests means a new SyncEngine reading from
  // them.
  std::shared_ptr<MemoryTexts> secrets_ = std::make_shared<MemoryTexts>();
  std::shared_ptr<MemoryTexts> files_ = std::make_shared<MemoryTexts>();
  std::shared_ptr<CloudClient> client_;
  SyncServices services_;
  std::unique_ptr<SyncEngine> engine_;
  std::function<void()> unlisten_;
  std::vector<std::string> notices_;
  std::vector<std::string> statuses_;
};

TEST_F(SyncEngineTest, ActivationUploadsASealedCopyOnly) {
  activate();
  auto stored = cloud_.vault(kEmail);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->blob.find("Broker"), std::string::npos) << "nothing in the clear";
  auto opened = openWithPassphrase(stored->blob, kPassphrase);
  ASSERT_TRUE(opened.ok());
  auto payload = readPayload(opened->plaintext);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->summary["wallets"], 1);
  EXPECT_EQ(payload->summary["value"].dump(), R"({"amount":100.0,"currency":"EUR"})");
  // The exchange carried the PKCE verifier; every vault call carried the bearer token.
  for (const auto& r : cloud_.requests("/vault"))
    EXPECT_EQ(r.headers.at("authorization").rfind("Bearer access-", 0), 0u);
  EXPECT_EQ(cloud_.requests("/vault").back().headers.at("if-match"), "0") << "the version the cloud reported";
  EXPECT_TRUE(engine_->state().enabled);
  EXPECT_FALSE(engine_->state().dirty);
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(engine_->statusJson()["email"], kEmail);
  // The ids of wallets and transactions are kept together. They let a later pull tell a row
  // deleted on the other device from one that was added here.
  EXPECT_EQ(Json::parse(files_->get(kKnownIdsFile).value().value()).dump(), R"(["w1","t1"])");
  EXPECT_EQ(stateFromJson(Json::parse(files_->get(kStateFile).value().value())).base, 1);
}

TEST_F(SyncEngineTest, NothingChangedIsOneSmallRequest) {
  // Activation itself sends requests, so the record is cleared before the part that is measured.
  activate();
  cloud_.clearRequests();
  ASSERT_TRUE(engine_->syncNow().ok());
  auto seen = cloud_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Equal versions and no local edit settle the matter, so the vault itself is neither fetched nor
  // sent.
  EXPECT_EQ(seen[0].path, "/vault/version");
}

TEST_F(SyncEngineTest, AnEditIsPushedFourSecondsAfterTheLastChange) {
  activate();
  cloud_.clearRequests();
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("w2", "Nueva", "2024-01-01", "ana")});
  // The save reaches the engine through the persist listener, so the flag is set before any tick.
  EXPECT_TRUE(engine_->state().dirty);
  clock_->advance(3'000);
  db::writeTransactions({tx("t1", "w1", "2023-01-05", "Compra", "SAN", 11, 4, 44)});  // restarts the timer
  // The first edit, at 0 ms, was due at 4,000. The second, at 3,000, moves that to 7,000, so a
  // tick at 6,999 sends nothing and the one at 7,000 does.
  clock_->advance(3'999);
  engine_->tick();
  EXPECT_EQ(cloud_.count(), 0) << "not yet: 4 s after the last change";
  clock_->advance(1);
  engine_->tick();
  // The fake counts paths by prefix, so "/vault" includes "/vault/version".
  EXPECT_EQ(cloud_.count("/vault"), 2);  // version, then PUT
  EXPECT_EQ(cloud_.vault(kEmail)->version, 2);
  EXPECT_EQ(engine_->state().base, 2);
  EXPECT_FALSE(engine_->state().dirty);
  // The regular check is counted from the start of the watchers, not from the push, which came
  // seven seconds later.
  EXPECT_EQ(engine_->nextDueMs(), *msFromIso(testing_db::kStartIso) + kCheckEveryMs);

  // Five minutes after the watchers started: a check (and the account refresh), nothing to send.
  cloud_.clearRequests();
  clock_->set(*engine_->nextDueMs());
  engine_->tick();
  EXPECT_EQ(cloud_.count("/vault/version"), 1);
  EXPECT_EQ(cloud_.count("/me"), 1);
  // By the same prefix rule, this one request is the version check already counted above.
  EXPECT_EQ(cloud_.count("/vault"), 1);
}

TEST_F(SyncEngineTest, ASaveThatLeavesTheMatchedContentIsNoEdit) {
  activate();
  // The listener hears of this save too, so the engine has to compare the content and not merely
  // note that something was saved.
  db::writeWallets(db::readWallets());  // a save with the same content
  EXPECT_FALSE(engine_->state().dirty);
  EXPECT_EQ(engine_->nextDueMs(), *msFromIso(testing_db::kStartIso) + kCheckEveryMs) << "no push timer";
}

TEST_F(SyncEngineTest, TheOtherDevicesEditsArriveAndDeletionsToo) {
  activate();
  otherDevicePushes(
      editedImage("INSERT INTO wallets (id, name, user_id, created_at) VALUES ('w2', 'De B', 'otro', '2024-02-01')"));
  ASSERT_TRUE(engine_->syncNow().ok());
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1", "w2"}));
  // The other device stored the owner as "otro"; a pull gives the wallets to the local user, or
  // they would not show up for ana.
  EXPECT_EQ(db::readWallets()[1].userId, "ana");
  EXPECT_EQ(store_->backups().back().first, "antes-de-sincronizar");
  EXPECT_EQ(engine_->state().base, 2);
  // Writing the pulled data runs the same persist listener as an edit. If that set the flag, each
  // pull would cause a push in return.
  EXPECT_FALSE(engine_->state().dirty) << "the pulled writes are no local edit";
  EXPECT_NE(std::find(notices_.begin(), notices_.end(), "data-changed"), notices_.end());

  // w1 and its transaction deleted on the other device: known here, absent there → removed.
  otherDevicePushes(editedImage("DELETE FROM transactions; DELETE FROM wallets WHERE id = 'w1'"), 120'000);
  // The image above is stamped 120 s ahead, past the 60 s of the first, because a copy older than
  // the last one seen counts as a conflict. It was made from the live data, so it still contains
  // w2.
  ASSERT_TRUE(engine_->syncNow().ok());
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w2"}));
  EXPECT_EQ(status(), "idle");
}

TEST_F(SyncEngineTest, EditsOnBothSidesStopAtAConflictAndBothKeepsEverything) {
  activate();
  otherDevicePushes(
      editedImage("INSERT INTO wallets (id, name, user_id, created_at) VALUES ('wb', 'De B', 'otro', '2024-02-01');"
                  "INSERT INTO transactions (id, wallet_id, date, type, ticker, qty, price, total) VALUES "
                  "('tb1', 'wb', '2024-02-02', 'Compra', 'BTC', 1, 10, 10), ('tb2', 'wb', '2024-02-03', 'Compra', "
                  "'BTC', 1, 10, 10)"));
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("wa", "De A", "2024-03-01", "ana")});
  ASSERT_TRUE(engine_->syncNow().ok());
  ASSERT_EQ(status(), "conflict");
  Json c = engine_->statusJson()["conflict"];
  // Compared by id: wa exists here alone, while wb and its transactions tb1 and tb2 exist in the
  // cloud alone. The shared w1 is in neither count.
  EXPECT_EQ(c["local"]["only"].dump(), R"({"wallets":1,"transactions":0})");
  EXPECT_EQ(c["cloud"]["only"].dump(), R"({"wallets":1,"transactions":2})");
  EXPECT_EQ(c["local"]["wallets"], 2);
  EXPECT_EQ(c["cloud"]["device"], "Mac");
  EXPECT_EQ(c["newer"], "cloud") << "the cloud copy was made a minute after the local edit";
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1", "wa"})) << "nothing replaced";

  cloud_.clearRequests();
  ASSERT_TRUE(engine_->syncNow().ok());
  EXPECT_EQ(cloud_.count(), 0) << "no sync while in conflict";

  // "both" keeps w1 and wa and adds the cloud's w1 and wb as copies under a changed name, which
  // makes four wallets.
  ASSERT_TRUE(engine_->resolveConflict("both").ok());
  EXPECT_EQ(status(), "idle");
  auto wallets = db::readWallets();
  ASSERT_EQ(wallets.size(), 4u) << "both local wallets and copies of the cloud's two";
  int copies = 0;
  // The suffix " (nube)" has seven characters. The length is tested first, since a shorter name
  // would make the offset for substr wrap around.
  for (const auto& w : wallets) copies += w.name.size() > 7 && w.name.substr(w.name.size() - 7) == " (nube)";
  EXPECT_EQ(copies, 2);
  auto uploaded = readPayload(openWithDataKey(cloud_.vault(kEmail)->blob, session().dataKey)->plaintext);
  EXPECT_EQ(uploaded->summary["wallets"], 4) << "the merged result went up";
  // Version 1 came from the activation, 2 from the other device and 3 from the merged upload.
  EXPECT_EQ(engine_->state().base, 3);
}

TEST_F(SyncEngineTest, KeepingTheCloudReplacesAfterATimestampedCopy) {
  activate();
  otherDevicePushes(editedImage("UPDATE wallets SET name = 'Renombrada en B'"));
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("wa", "De A", "2024-03-01", "ana")});
  ASSERT_TRUE(engine_->syncNow().ok());
  ASSERT_EQ(status(), "conflict");
  // Moves the clock on after the conflict arose, so the name of the copy must use the time of the
  // decision.
  clock_->advance(5);
  const int64_t at = nowMs();
  ASSERT_TRUE(engine_->resolveConflict("cloud").ok());
  EXPECT_EQ(store_->backups().back().first, "antes-de-sincronizar-" + std::to_string(at));
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1"}));
  EXPECT_EQ(db::readWallets()[0].name, "Renombrada en B");
  // The cloud's version 2 is taken over as it is, so nothing is uploaded.
  EXPECT_EQ(engine_->state().base, 2);
  EXPECT_FALSE(engine_->state().dirty);
}

TEST_F(SyncEngineTest, KeepingThisDevicePushesOverTheCloud) {
  activate();
  otherDevicePushes(editedImage("UPDATE wallets SET name = 'Renombrada en B'"));
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("wa", "De A", "2024-03-01", "ana")});
  ASSERT_TRUE(engine_->syncNow().ok());
  ASSERT_TRUE(engine_->resolveConflict("local").ok());
  auto uploaded = readPayload(openWithDataKey(cloud_.vault(kEmail)->blob, session().dataKey)->plaintext);
  EXPECT_EQ(uploaded->summary["wallets"], 2);
  // The push names version 2, the one the conflict was about. A further push from elsewhere would
  // thus make the server refuse it, and no unseen copy would be overwritten.
  EXPECT_EQ(cloud_.requests("/vault").back().headers.at("if-match"), "2");
  EXPECT_EQ(engine_->state().base, 3);
}

TEST_F(SyncEngineTest, AnOlderCopyHandedBackIsAConflictNotAPull) {
  activate();
  std::string old = cloud_.vault(kEmail)->blob;
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("w2", "Nueva", "2024-01-01", "ana")});
  // Gives version 2 a later creation time than version 1; with equal times the replayed copy would
  // not look older.
  clock_->advance(10'000);
  ASSERT_TRUE(engine_->syncNow().ok());
  ASSERT_EQ(engine_->state().base, 2);
  cloud_.putDirectly(kEmail, old);  // the server replays version 1's bytes as version 3
  ASSERT_TRUE(engine_->syncNow().ok());
  // The number rose from 2 to 3, which alone would look like a normal update. The creation time
  // sealed inside the copy shows that it is older, and pulling it would lose w2.
  EXPECT_EQ(status(), "conflict");
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1", "w2"}));
}

TEST_F(SyncEngineTest, ANewVaultOnAnotherDeviceMakesThisOneRekeyed) {
  activate();
  // A separate vault has its own data key, so the stored session cannot open this copy. The device
  // must report that and leave its own wallets alone.
  otherDevicePushes(editedImage("UPDATE wallets SET name = 'x'"), 60'000, createVault("otra frase").session);
  EXPECT_FALSE(engine_->syncNow().ok());
  EXPECT_EQ(status(), "rekeyed");
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1"}));
  EXPECT_EQ(db::readWallets()[0].name, "Broker");
}

TEST_F(SyncEngineTest, APassphraseChangedElsewhereIsLearnedFromThePulledCopy) {
  activate();
  // A new passphrase wraps the same data key again, so this device can still open the copy and
  // takes the new wrapping from it.
  VaultSession changed = changePassphrase(session(), "frase cambiada en B");
  otherDevicePushes(editedImage("UPDATE wallets SET name = 'x'"), 60'000, changed);
  ASSERT_TRUE(engine_->syncNow().ok());
  EXPECT_TRUE(engine_->checkPassphrase("frase cambiada en B"));
  EXPECT_FALSE(engine_->checkPassphrase(kPassphrase));
  EXPECT_EQ(session().wrapped, changed.wrapped);
}

TEST_F(SyncEngineTest, TokensAreRefreshedAheadAndOnceAfterA401) {
  activate();
  // An access token that expires in 20 s is refreshed before the call.
  fakes::FakeTokens t = cloud_.signInDirectly(kEmail, 20);
  ASSERT_TRUE(
      secrets_
          ->set(kSessionSecret,
                Json{{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresAt", nowMs() + 20'000}}
                    .dump())
          .ok());
  // Created after the secret was written, so it starts from the tokens with 20 s left.
  CloudClient fresh(cloud_.url(), net::fetch, secrets_, [] { return nowMs(); });
  cloud_.clearRequests();
  ASSERT_TRUE(fresh.vaultVersion().ok());
  auto seen = cloud_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/auth/refresh");
  // The token must have changed between the two requests, which shows that the refreshed one was
  // put to use.
  EXPECT_NE(seen[1].headers.at("authorization"), "Bearer " + t.accessToken);

  // A 401 answer: exactly one refresh and one retry.
  cloud_.revokeAccess(Json::parse(secrets_->get(kSessionSecret).value().value())["accessToken"]);
  cloud_.clearRequests();
  ASSERT_TRUE(fresh.vaultVersion().ok());
  seen = cloud_.requests();
  // The refused call, the refresh and the repeated call. A second refresh would show up as a
  // fourth request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/vault/version");
  EXPECT_EQ(seen[1].path, "/auth/refresh");
  EXPECT_EQ(seen[2].path, "/vault/version");

  // A refused refresh token ends the session: "unauthorized", nothing stored any more.
  cloud_.revokeAccess(Json::parse(secrets_->get(kSessionSecret).value().value())["accessToken"]);
  // The expiry lies an hour ahead, so the client has no reason to refresh early and learns of the
  // dead token from the 401.
  ASSERT_TRUE(
      secrets_
          ->set(kSessionSecret,
                Json{{"accessToken", "gone"}, {"refreshToken", "gone"}, {"expiresAt", nowMs() + 3'600'000}}.dump())
          .ok());
  CloudClient stale(cloud_.url(), net::fetch, secrets_, [] { return nowMs(); });
  auto refused = stale.vaultVersion();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(toFailure(refused.error()).code, "unauthorized");
  // The useless tokens are removed, so the next attempt leads to a new sign-in.
  EXPECT_FALSE(secrets_->get(kSessionSecret).value());
}

TEST_F(SyncEngineTest, OfflineKeepsEverythingAndSaysSo) {
  activate();
  // The same device after a restart, with the account server out of reach.
  setenv("CORVENA_URL_CLOUD", "http://127.0.0.1:1", 1);
  // The environment and the client both get the closed port. If the address were not listed, fetch
  // would refuse it by policy and the failure would not be "offline".
  services_.cloud = std::make_shared<CloudClient>("http://127.0.0.1:1", net::fetch, secrets_, [] { return nowMs(); });
  restartEngine();
  // The start fails, yet the engine stays usable: the edit below is still noticed and kept for
  // later.
  Status started = engine_->initSync();
  EXPECT_EQ(toFailure(started.error()).code, "offline");
  EXPECT_EQ(status(), "offline");
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("w2", "Nueva", "2024-01-01", "ana")});
  clock_->advance(kPushDelayMs);
  engine_->tick();
  EXPECT_EQ(status(), "offline");
  EXPECT_TRUE(engine_->state().dirty) << "the edit waits for the connection";
  EXPECT_EQ(engine_->state().base, 1);
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(cloud_.vault(kEmail)->version, 1);

  // The network is back: the edit goes up.
  cloud_.useInEnvironment();
  services_.cloud = client_;
  restartEngine();
  // The dirty flag was saved with the state, so the new engine knows of the edit and sends it at
  // the start, without waiting for another change.
  ASSERT_TRUE(engine_->initSync().ok());
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(cloud_.vault(kEmail)->version, 2);
  EXPECT_FALSE(engine_->state().dirty);
}

TEST_F(SyncEngineTest, OpeningTheCloudCopyOnAFreshDeviceOrOneWithItsOwnData) {
  activate();
  std::string blob = cloud_.vault(kEmail)->blob;
  // Forgets the vault key and the known ids on this device; the copy in the cloud remains and is
  // opened again below.
  ASSERT_TRUE(engine_->stopSync().ok());
  EXPECT_EQ(status(), "off");
  EXPECT_FALSE(secrets_->get(kVaultSecret).value());
  EXPECT_FALSE(files_->get(kKnownIdsFile).value());

  // Empty database: applied without a conflict.
  db::writeTransactions({});
  db::writeWallets({});
  ASSERT_TRUE(engine_->signIn().ok());
  // A wrong passphrase does not end the sign-in, so the next line can try again straight away.
  EXPECT_EQ(toFailure(engine_->openCloudCopy("no es la frase").error()).code, "wrong-passphrase");
  auto applied = engine_->openCloudCopy(kPassphrase);
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_EQ(*applied, "applied");
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1"}));
  EXPECT_EQ(status(), "idle");

  // A wallet of its own that the cloud never saw: conflict, "Solo aquí" 1 wallet.
  ASSERT_TRUE(engine_->stopSync().ok());
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana"), wallet("mine", "Solo mía", "2024-01-01", "ana")});
  ASSERT_TRUE(engine_->signIn().ok());
  auto conflict = engine_->openCloudCopy(kPassphrase);
  ASSERT_TRUE(conflict.ok()) << conflict.message();
  EXPECT_EQ(*conflict, "conflict");
  EXPECT_EQ(engine_->statusJson()["conflict"]["local"]["only"]["wallets"], 1);
  // No cloud version has been accepted yet, so there is no base until the user decides the
  // conflict.
  EXPECT_EQ(engine_->state().base, std::nullopt);
  EXPECT_TRUE(engine_->state().dirty);
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1", "mine"}));
}

TEST_F(SyncEngineTest, RecoveryWithThePhraseSetsANewPassphraseForEveryDevice) {
  db::writeWallets({wallet("w1", "Broker", "2023-01-01", "ana")});
  ASSERT_TRUE(engine_->signIn().ok());
  auto phrase = engine_->createNewVault(kPassphrase);
  ASSERT_TRUE(engine_->finishActivation().ok());
  ASSERT_TRUE(engine_->stopSync().ok());
  db::writeWallets({});
  ASSERT_TRUE(engine_->signIn().ok());
  EXPECT_EQ(toFailure(engine_->startRecovery("abandon abandon").error()).code, "bad-recovery");
  // The refused phrase before this leaves the recovery open for another try.
  ASSERT_TRUE(engine_->startRecovery(*phrase).ok());
  auto done = engine_->finishRecovery("frase nueva tras recuperar");
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(*done, "applied");
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1"}));
  EXPECT_TRUE(openWithPassphrase(cloud_.vault(kEmail)->blob, "frase nueva tras recuperar").ok());
  // Recovery also uploads the vault under the new passphrase, so the old one no longer opens the
  // cloud's copy.
  EXPECT_EQ(openWithPassphrase(cloud_.vault(kEmail)->blob, kPassphrase).error().code, kWrongKey);
  // The recovery phrase itself stays the same, so what the user wrote down remains valid.
  EXPECT_EQ(engine_->showRecoveryCode("frase nueva tras recuperar").value(), *phrase);
}

TEST_F(SyncEngineTest, ChangingThePassphraseReachesTheCloud) {
  activate();
  EXPECT_EQ(toFailure(engine_->changeVaultPassphrase("no", "otra").error()).code, "wrong-passphrase");
  ASSERT_TRUE(engine_->changeVaultPassphrase(kPassphrase, "segunda frase").ok());
  // The change is uploaded within the call; no clock advance or tick is needed.
  EXPECT_TRUE(openWithPassphrase(cloud_.vault(kEmail)->blob, "segunda frase").ok());
  EXPECT_TRUE(engine_->checkPassphrase("segunda frase"));
  EXPECT_TRUE(sessionFromText(secrets_->get(kVaultSecret).value().value())->wrapped == session().wrapped);
}

TEST_F(SyncEngineTest, RestartReadsTheStateAndDeleteEverythingForgetsIt) {
  activate();
  restartEngine();
  cloud_.clearRequests();
  ASSERT_TRUE(engine_->initSync().ok());
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(engine_->state().base, 1);
  EXPECT_EQ(cloud_.count("/vault/version"), 1) << "one check at start";
  // This is the version check again, counted by prefix; an upload would make it two.
  EXPECT_EQ(cloud_.count("/vault"), 1) << "nothing sent";

  ASSERT_TRUE(engine_->deleteEverything().ok());
  EXPECT_FALSE(cloud_.accountExists(kEmail));
  EXPECT_EQ(status(), "off");
  EXPECT_FALSE(secrets_->get(kSessionSecret).value());
  EXPECT_FALSE(secrets_->get(kVaultSecret).value());
  // A second restart shows that "off" was stored and was not just the state of the old engine.
  restartEngine();
  ASSERT_TRUE(engine_->initSync().ok());
  EXPECT_EQ(status(), "off");
  EXPECT_EQ(walletIds(), (std::vector<std::string>{"w1"})) << "local data stays";
}

TEST_F(SyncEngineTest, ABlobOverTheLimitIsNeverSent) {
  activate();
  // Random text barely compresses: its sealed copy passes 25 MiB.
  db::runStatement("UPDATE transactions SET notes = ?", {base64Encode(randomBytes(27 * 1024 * 1024))});
  // Saves the direct statement, so that the engine hears of the change.
  db::persist();
  cloud_.clearRequests();
  Status st = engine_->syncNow();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(toFailure(st.error()).code, "too-large");
  // The message is the size in bytes as plain digits, so it can be read as a number.
  EXPECT_GT(std::stoll(st.message()), int64_t(kMaxVaultBlob));
  EXPECT_EQ(status(), "toolarge");
  EXPECT_EQ(cloud_.count("/vault"), 1) << "only the version check";
  // The edit stays marked as unsent and the base unchanged, so a later sync can still send it once
  // the data is smaller.
  EXPECT_TRUE(engine_->state().dirty);
  EXPECT_EQ(engine_->state().base, 1);
}

}  // namespace
}  // namespace corvena::sync
