// The built `corvena` program: `serve` prints its address and answers with the token only, a
// second process on the same data folder is refused while it runs, what it acknowledged is on
// disk even when it is killed in the middle of a price refresh, and a quit after a failed save
// writes the changes or says that it could not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "host/db_file.h"
#include "host/secret_store.h"
#include "host/stable_port.h"
#include "tests/fakes/fake_yahoo.h"
#include "tests/host/corvena_process.h"

namespace corvena {
namespace {

using namespace testing_process;

// Reads the child's output to its end and waits for it.
Finished finish(const Child& child) {
  Finished f{-1, readAll(child.out), readAll(child.err)};
  int status = 0;
  waitpid(child.pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

Finished runToEnd(const std::vector<std::string>& args, const fs::path& dataDir) {
  return finish(spawnCorvena(args, dataDir));
}

TEST(CorvenaProgram, ServeAnswersWithTheTokenAndHoldsTheDataFolder) {
  const fs::path dataDir = fs::temp_directory_path() / ("corvena-bin-" + std::to_string(getpid()));
  fs::remove_all(dataDir);

  Child serve = spawnCorvena({"serve", "--port", "0", "--no-browser"}, dataDir);
  const std::string line = readLine(serve.out);
  const std::string prefix = "Corvena: http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  const size_t slash = line.find("/?token=");
  ASSERT_NE(slash, std::string::npos) << line;
  const int port = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
  const std::string token = line.substr(slash + 8);
  EXPECT_EQ(token.size(), 64u);

  httplib::Client client("127.0.0.1", port);
  auto refused = client.Get("/api/me");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto me = client.Get("/api/me", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body), Json({{"username", "local"}}));

  Finished second = runToEnd({"api", "GET", "/api/me"}, dataDir);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("ya está abierto"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");

  ASSERT_EQ(kill(serve.pid, SIGTERM), 0);
  int status = 0;
  waitpid(serve.pid, &status, 0);
  readAll(serve.out);
  const std::string serveErr = readAll(serve.err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << serveErr;

  // The folder is free again and keeps what the server wrote.
  Finished after = runToEnd({"api", "get", "/api/me"}, dataDir);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "{\"username\":\"local\"}\n");
  EXPECT_TRUE(after.err.ends_with("200\n")) << after.err;

  Finished missing = runToEnd({"api", "GET", "/api/nada"}, dataDir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "{\"error\":\"Sin ruta: /api/nada\",\"code\":\"no-route\"}\n");
  EXPECT_TRUE(missing.err.ends_with("404\n")) << missing.err;
  fs::remove_all(dataDir);
}

// The address and token `serve` prints on its first line.
struct Served {
  int port = 0;
  std::string token;
};
Served servedAt(const std::string& line) {
  const std::string prefix = "Corvena: http://127.0.0.1:";
  const size_t slash = line.find("/?token=");
  if (!line.starts_with(prefix) || slash == std::string::npos) return {};
  return {std::stoi(line.substr(prefix.size(), slash - prefix.size())), line.substr(slash + 8)};
}

// The database image in the data folder's encrypted file (the key from the folder's file secret
// store, as the program under test keeps it), or "" while there is none.
std::string storedImage(const fs::path& dataDir) {
  const host::KeyStores stores{nullptr, host::fileSecretStore((dataDir / host::kSecretsFileName).string())};
  host::EncryptedDbFile file(dataDir.string(), host::databaseKey(dataDir.string(), stores));
  auto image = file.load();
  return image.ok() ? *image : std::string();
}

// Waits, for at most `limit`, until the encrypted file holds an image containing `text`; woken
// by the folder's file events (the writer replaces the file by a rename), never by a timer tick.
bool waitForStored(const fs::path& dataDir, const std::string& text, std::chrono::seconds limit) {
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, dataDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = storedImage(dataDir).find(text) != std::string::npos;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    found = storedImage(dataDir).find(text) != std::string::npos;
  }
  close(watch);
  return found;
}

// A transaction answered 201 while a refresh of every price waits on a download is in the file
// at once: killed before the refresh ends, the program has it again at its next start.
TEST(CorvenaProgram, ATransactionAcknowledgedDuringAHeldRefreshSurvivesAKill) {
  const fs::path dataDir = fs::temp_directory_path() / ("corvena-kill-" + std::to_string(getpid()));
  fs::remove_all(dataDir);
  fakes::FakeYahoo yahoo;  // nothing scripted: the rate series and spot rates fail at once
  yahoo.useInEnvironment();

  Child serve = spawnCorvena({"serve", "--port", "0", "--no-browser"}, dataDir);
  const Served served = servedAt(readLine(serve.out));
  ASSERT_NE(served.port, 0);
  httplib::Client client("127.0.0.1", served.port);
  client.set_read_timeout(120, 0);
  const httplib::Headers auth = {{"Authorization", "Bearer " + served.token}};
  auto post = [&](httplib::Client& c, const std::string& path, const Json& body) {
    auto res = c.Post(path, auth, body.dump(), "application/json");
    return res ? std::make_pair(res->status, res->body.empty() ? Json() : Json::parse(res->body))
               : std::make_pair(0, Json());
  };
  auto [made, wallet] = post(client, "/api/wallets",
                             {{"name", "Bolsa"}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}});
  ASSERT_EQ(made, 201) << wallet;
  const std::string txs = "/api/wallets/" + wallet["id"].get<std::string>() + "/transactions";
  ASSERT_EQ(
      post(client, txs, {{"date", "2024-01-10"}, {"type", "Compra"}, {"ticker", "ACME"}, {"qty", 10}, {"price", 100}})
          .first,
      201);

  yahoo.hold("/v8/finance/chart/ACME");
  auto refresh = std::async(std::launch::async, [&] {
    httplib::Client slow("127.0.0.1", served.port);
    slow.set_read_timeout(120, 0);
    return post(slow, "/api/prices/refresh-all", Json::object()).first;
  });
  yahoo.waitHeld();
  auto [added, tx] =
      post(client, txs, {{"date", "2024-02-12"}, {"type", "Compra"}, {"ticker", "BETA"}, {"qty", 3}, {"price", 20}});
  ASSERT_EQ(added, 201) << tx;
  const std::string txId = tx["id"].get<std::string>();
  // Well within the download's own time limit (20 s), after which the refresh would end anyway.
  EXPECT_TRUE(waitForStored(dataDir, txId, std::chrono::seconds(10)))
      << "the acknowledged transaction did not reach the file while the refresh was held";

  ASSERT_EQ(kill(serve.pid, SIGKILL), 0);
  int status = 0;
  waitpid(serve.pid, &status, 0);
  readAll(serve.out);
  readAll(serve.err);
  yahoo.release();
  EXPECT_EQ(refresh.get(), 0) << "the refresh ended before the kill";

  Finished after = runToEnd({"api", "GET", txs}, dataDir);
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find(txId), std::string::npos) << after.out;
  fs::remove_all(dataDir);
}

void stop(Child& child, std::string* err = nullptr) {
  kill(child.pid, SIGTERM);
  int status = 0;
  waitpid(child.pid, &status, 0);
  readAll(child.out);
  std::string text = readAll(child.err);
  if (err) *err = text;
}

// A launch without a display: the browser opener fails noisily, and the program keeps its noise
// out of the terminal and ends with the address to open. The port is the data folder's own at
// every launch, and another one only while something else holds it.
TEST(CorvenaProgram, ServeKeepsItsPortAndEndsWithTheAddressWhenNoBrowserStarts) {
  const fs::path dataDir = fs::temp_directory_path() / ("corvena-port-" + std::to_string(getpid()));
  const fs::path bin = dataDir.string() + "-bin";
  fs::remove_all(dataDir);
  fs::create_directories(bin);
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\necho 'www-browser: not found'\necho 'xdg-open: no method available' >&2\nexit 3\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");

  Child first = spawnCorvena({"serve"}, dataDir, {path});
  const std::string url = readLine(first.out);
  const int port = servedAt(url).port;
  EXPECT_EQ(port, host::stablePort(fs::weakly_canonical(dataDir).string())) << url;
  EXPECT_EQ(readLine(first.out), "Corvena: no se pudo abrir el navegador; abre esta dirección: " + url.substr(9));
  std::string err;
  stop(first, &err);
  EXPECT_EQ(err.find("xdg-open"), std::string::npos) << err;
  EXPECT_EQ(err.find("www-browser"), std::string::npos) << err;

  Child second = spawnCorvena({"serve", "--no-browser"}, dataDir);
  EXPECT_EQ(servedAt(readLine(second.out)).port, port);
  stop(second);

  // Something else holds the port: this launch takes another one and says so.
  httplib::Server holder;
  ASSERT_TRUE(holder.bind_to_port("127.0.0.1", port));
  Child third = spawnCorvena({"serve", "--no-browser"}, dataDir);
  const int other = servedAt(readLine(third.out)).port;
  EXPECT_GT(other, 0);
  EXPECT_NE(other, port);
  stop(third, &err);
  EXPECT_NE(err.find("ocupado"), std::string::npos) << err;
  fs::remove_all(dataDir);
  fs::remove_all(bin);
}

// A running `corvena serve` on its own data folder, reached with its token.
struct Serving {
  Child child;
  Served at;

  explicit Serving(const fs::path& dataDir)
      : child(spawnCorvena({"serve", "--port", "0", "--no-browser"}, dataDir)), at(servedAt(readLine(child.out))) {
    EXPECT_NE(at.port, 0);
  }
  httplib::Result post(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", at.port);
    return client.Post(path, {{"Authorization", "Bearer " + at.token}}, body.dump(), "application/json");
  }
  // SIGTERM, then the exit status and standard error.
  Finished quit() {
    EXPECT_EQ(kill(child.pid, SIGTERM), 0);
    return finish(child);
  }
};

// The encrypted file cannot be written while a folder stands where its temporary file goes
// (the same failure as a full disk for the writer, and one that also stops a root user).
TEST(CorvenaProgram, AQuitAfterAFailedSaveWritesTheChangesOrExitsWithAnError) {
  const fs::path dataDir = fs::temp_directory_path() / ("corvena-quit-" + std::to_string(getpid()));
  fs::remove_all(dataDir);
  const fs::path blocker = dataDir / "fondario.db.enc.tmp";
  const Json buy = {{"date", "2024-01-10"}, {"type", "Compra"}, {"ticker", "ACME"}, {"qty", 2}, {"price", 10}};

  for (bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "the failure is gone at quit" : "the failure lasts");
    fs::remove_all(dataDir);
    Serving serve(dataDir);
    auto wallet = serve.post("/api/wallets",
                             {{"name", "Broker"}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}});
    ASSERT_TRUE(wallet);
    ASSERT_EQ(wallet->status, 201) << wallet->body;
    const std::string id = Json::parse(wallet->body)["id"];
    // The wallet is in the file once the folder is free; the buy below only reaches memory.
    ASSERT_EQ(serve.quit().status, 0);
    ASSERT_TRUE(fs::create_directory(blocker));  // before the start: no write of this run can land
    Serving again(dataDir);
    auto bought = again.post("/api/wallets/" + id + "/transactions", buy);
    ASSERT_TRUE(bought);
    EXPECT_EQ(bought->status, 201) << bought->body;
    if (freed) fs::remove(blocker);
    Finished quit = again.quit();
    if (freed) {
      EXPECT_EQ(quit.status, 0) << quit.err;
      Finished read = runToEnd({"api", "GET", "/api/wallets/" + id}, dataDir);
      ASSERT_EQ(read.status, 0) << read.err;
      EXPECT_EQ(Json::parse(read.out)["transactions"].size(), 1u) << read.out;
    } else {
      EXPECT_EQ(quit.status, 1) << quit.err;
      EXPECT_NE(quit.err.find("los últimos cambios no se han podido guardar"), std::string::npos) << quit.err;
      EXPECT_NE(quit.err.find("fondario.db.enc.tmp"), std::string::npos) << quit.err;
      // `api` answers the request, but a change it could not store fails the command.
      Finished write = runToEnd({"api", "POST", "/api/wallets/" + id + "/transactions", buy.dump()}, dataDir);
      EXPECT_EQ(write.status, 1) << write.err;
      EXPECT_NE(write.err.find("los últimos cambios no se han podido guardar"), std::string::npos) << write.err;
      fs::remove(blocker);
    }
  }
  fs::remove_all(dataDir);
}

TEST(CorvenaBinary, ImportsAndExportsFilesThroughTheRoutes) {
  const fs::path dataDir = fs::temp_directory_path() / ("corvena-files-" + std::to_string(getpid()));
  fs::remove_all(dataDir);
  fs::create_directories(dataDir);
  Finished created = runToEnd({"api", "POST", "/api/wallets",
                               R"({"name":"Mi bolsa","currency":"EUR","color":"#111111","iconType":"acciones"})"},
                              dataDir);
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path qif = dataDir / "movimientos.qif";
  {
    std::ofstream f(qif);
    f << "!Type:Invst\nD1/15'24\nNBuy\nYACME\nQ10\nT1005\nO5\n^\nD2/15'24\nNFoo\nYACME\nT1\n^\n";
  }
  Finished dry = runToEnd({"import", qif.string(), "--wallet", "mi bolsa", "--dry-run"}, dataDir);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Se importarían 1 transacciones (0 ya existían), formato qif\n"
            "  aviso: Foo · ACME · 2024-02-15 · unknownType\n");
  Finished real = runToEnd({"import", qif.string(), "--wallet", "Mi bolsa"}, dataDir);
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_TRUE(real.out.starts_with("Importadas 1 transacciones")) << real.out;
  Finished again = runToEnd({"import", qif.string(), "--wallet", "Mi bolsa"}, dataDir);
  EXPECT_TRUE(again.out.starts_with("Importadas 0 transacciones (1 ya existían)")) << again.out;
  Finished noWallet = runToEnd({"import", qif.string()}, dataDir);
  EXPECT_EQ(noWallet.status, 1);
  EXPECT_NE(noWallet.err.find("Se requiere walletId para este QIF"), std::string::npos) << noWallet.err;

  const fs::path out = dataDir / "salida";
  Finished exported = runToEnd({"export", "--format", "quicken", "--out", out.string()}, dataDir);
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Escrito " + (out / "Mi_bolsa.qif").string() + "\n");
  std::ifstream f(out / "Mi_bolsa.qif");
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_EQ(content.str(), "!Type:Invst\nD15/01/2024\nNBuy\nYACME\nI100.5\nQ10\nT1010\nO5\n^");
  EXPECT_EQ(runToEnd({"export", "--format", "pdf"}, dataDir).status, 1);
  EXPECT_EQ(runToEnd({"export"}, dataDir).status, 2);
  fs::remove_all(dataDir);
}

}  // namespace
}  // namespace corvena
