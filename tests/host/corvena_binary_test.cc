// The built `corvena` program: `serve` prints its address and answers with the token only, and a
// second process on the same data folder is refused while it runs.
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

Finished runToEnd(const std::vector<std::string>& args, const fs::path& dataDir) {
  Child child = spawnCorvena(args, dataDir);
  Finished f{-1, readAll(child.out), readAll(child.err)};
  int status = 0;
  waitpid(child.pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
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
