// The built `corvena` program: `serve` prints its address and answers with the token only, and a
// second process on the same data folder is refused while it runs.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/host/corvena_process.h"

namespace corvena {
namespace {

using namespace testing_process;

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

}  // namespace
}  // namespace corvena
