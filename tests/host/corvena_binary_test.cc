// The built `corvena` program: `serve` prints its address and answers with the token only, a
// second process on the same data folder is refused while it runs, and a quit after a failed
// save writes the changes or says that it could not.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/json.h"

extern char** environ;

namespace corvena {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
  int err = -1;  // read end of its standard error
};

// Starts the program with CORVENA_DATA_DIR set; its stdout and stderr come back through pipes.
Child spawnCorvena(const std::vector<std::string>& args, const fs::path& dataDir) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string(*e).starts_with("CORVENA_DATA_DIR=")) env.emplace_back(*e);
  }
  env.push_back("CORVENA_DATA_DIR=" + dataDir.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = std::string(CORVENA_BINARY_DIR) + "/app/corvena";
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Reads one line (blocking until the child writes it or exits).
std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Finished {
  int status;
  std::string out;
  std::string err;
};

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

// A running `corvena serve` on its own data folder, reached with its token.
struct Served {
  Child child;
  int port = 0;
  std::string token;

  explicit Served(const fs::path& dataDir) : child(spawnCorvena({"serve", "--port", "0", "--no-browser"}, dataDir)) {
    const std::string line = readLine(child.out);
    const size_t colon = line.rfind(':'), slash = line.find("/?token=");
    if (colon == std::string::npos || slash == std::string::npos) {
      ADD_FAILURE() << line;
      return;
    }
    port = std::stoi(line.substr(colon + 1, slash - colon - 1));
    token = line.substr(slash + 8);
  }
  httplib::Result post(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", port);
    return client.Post(path, {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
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
    Served serve(dataDir);
    auto wallet = serve.post("/api/wallets", {{"name", "Broker"}, {"currency", "EUR"}, {"color", "#123456"},
                                             {"iconType", "acciones"}});
    ASSERT_TRUE(wallet);
    ASSERT_EQ(wallet->status, 201) << wallet->body;
    const std::string id = Json::parse(wallet->body)["id"];
    // The wallet is in the file once the folder is free; the buy below only reaches memory.
    ASSERT_EQ(serve.quit().status, 0);
    ASSERT_TRUE(fs::create_directory(blocker));  // before the start: no write of this run can land
    Served again(dataDir);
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
  EXPECT_EQ(dry.out, "Se importarían 1 transacciones (0 ya existían), formato qif\n"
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
