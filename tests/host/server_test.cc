// The loopback server over real HTTP on 127.0.0.1: token, Host and Origin guards, the Local API,
// host commands, the event stream and the interface files.
#include "host/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/api/error_codes.h"
#include "core/api/local_api.h"
#include "core/common/core_env.h"
#include "host/commands.h"
#include "host/events.h"
#include "host/url_opener.h"
#include "support.h"

namespace corvena::host {
namespace {

namespace fs = std::filesystem;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::resetApiLocal();
    makeCurrent(std::make_shared<CoreEnv>(options()));
    uiDir = fs::temp_directory_path() / ("corvena-ui-" + std::to_string(::getpid()));
    fs::create_directories(uiDir / "assets");
    std::ofstream(uiDir / "index.html") << "<html>indice</html>";
    std::ofstream(uiDir / "assets" / "app.js") << "console.log(1)";
    server = std::make_unique<LoopbackServer>(ServerOptions{0, uiDir.string()});
    ASSERT_TRUE(server->start().ok());
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  // The server's core context: a counted memory store, no seed.
  CoreOptions options() {
    CoreOptions options;
    options.seedPaths.emplace();
    options.byteStore = [this](const std::optional<std::string>&) {
      ++starts;
      return std::make_shared<MemoryByteStore>();
    };
    return options;
  }
  void TearDown() override {
    server->stop();
    api::resetApiLocal();
    fs::remove_all(uiDir);
  }

  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + server->token()}}; }
  std::string port() const { return std::to_string(server->port()); }

  std::atomic<int> starts{0};
  fs::path uiDir;
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<httplib::Client> client;
};

void expectNoCors(const httplib::Response& res) {
  for (const auto& [name, value] : res.headers) {
    EXPECT_FALSE(name.starts_with("Access-Control")) << name;
  }
}

struct GuardCase {
  const char* name;
  const char* method;
  const char* path;
  // "{token}", "{port}" and "{cookie}" (the cookie name) are filled in per run.
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  // The `code` of a JSON refusal (a page load without the token answers a page instead).
  const char* code = nullptr;
};

class Guards : public ServerTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guards, RefuseBeforeAnythingRuns) {
  const auto& c = GetParam();
  auto fill = [&](std::string text) {
    for (const auto& [key, value] :
         {std::pair{std::string("{token}"), server->token()}, {"{port}", port()}, {"{cookie}", server->cookieName()}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  };
  httplib::Headers headers;
  for (const auto& [name, value] : c.headers) headers.emplace(name, fill(value));
  httplib::Result res = std::string(c.method) == "GET" ? client->Get(fill(c.path), headers)
                                                       : client->Post(fill(c.path), headers, "{}", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status) << res->body;
  expectNoCors(*res);
  if (c.status >= 400) {
    EXPECT_EQ(starts, 0) << "the core started for a refused request";
    EXPECT_EQ(res->body.find("local"), std::string::npos);
  }
  if (c.code) {
    Json body = Json::parse(res->body, nullptr, false);
    EXPECT_EQ(body["code"], c.code) << res->body;
    EXPECT_EQ(api::errorCode(body["error"].get<std::string>()), c.code) << "the text is catalogued under its code";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Guards,
    ::testing::Values(
        GuardCase{"NoToken", "GET", "/api/me", {}, 401, "unauthorized"},
        GuardCase{"WrongBearer", "GET", "/api/me", {{"Authorization", "Bearer 00{token}"}}, 401, "unauthorized"},
        GuardCase{"ShortBearer", "GET", "/api/me", {{"Authorization", "Bearer abc"}}, 401, "unauthorized"},
        GuardCase{"Bearer", "GET", "/api/me", {{"Authorization", "Bearer {token}"}}, 200},
        GuardCase{"Cookie", "GET", "/api/me", {{"Cookie", "x=1; {cookie}={token}"}}, 200},
        GuardCase{
            "CookieOfAnotherPort", "GET", "/api/me", {{"Cookie", "corvena_token_1={token}"}}, 401, "unauthorized"},
        GuardCase{"QueryTokenDoesNotOpenTheApi", "GET", "/api/me?token={token}", {}, 401, "unauthorized"},
        GuardCase{"ForeignHost",
                  "GET",
                  "/api/me",
                  {{"Authorization", "Bearer {token}"}, {"Host", "evil.test:{port}"}},
                  403,
                  "host-not-allowed"},
        GuardCase{"HostOfOtherPort",
                  "GET",
                  "/api/me",
                  {{"Authorization", "Bearer {token}"}, {"Host", "127.0.0.1:1"}},
                  403,
                  "host-not-allowed"},
        GuardCase{"LocalhostHost",
                  "GET",
                  "/api/me",
                  {{"Authorization", "Bearer {token}"}, {"Host", "localhost:{port}"}},
                  200},
        GuardCase{"SecondHostAfterOwn",
                  "POST",
                  "/api/wallets",
                  {{"Authorization", "Bearer {token}"}, {"Host", "127.0.0.1:{port}"}, {"Host", "evil.test"}},
                  400,
                  "host-repeated"},
        GuardCase{"SecondHostBeforeOwn",
                  "POST",
                  "/api/wallets",
                  {{"Authorization", "Bearer {token}"}, {"Host", "evil.test"}, {"Host", "127.0.0.1:{port}"}},
                  400,
                  "host-repeated"},
        GuardCase{"ForeignOrigin",
                  "GET",
                  "/api/me",
                  {{"Authorization", "Bearer {token}"}, {"Origin", "http://evil.test"}},
                  403,
                  "origin-not-allowed"},
        GuardCase{"NullOrigin",
                  "POST",
                  "/api/me",
                  {{"Cookie", "{cookie}={token}"}, {"Origin", "null"}},
                  403,
                  "origin-not-allowed"},
        GuardCase{"OwnOrigin",
                  "GET",
                  "/api/me",
                  {{"Authorization", "Bearer {token}"}, {"Origin", "http://127.0.0.1:{port}"}},
                  200},
        GuardCase{"HostCommandWithoutToken", "POST", "/host/db_load", {}, 401, "unauthorized"},
        GuardCase{"EventsWithoutToken", "GET", "/host/events", {}, 401, "unauthorized"},
        GuardCase{"PageWithoutToken", "GET", "/", {}, 401},
        GuardCase{"AssetWithoutToken", "GET", "/assets/app.js", {}, 401},
        GuardCase{"WrongQueryToken", "GET", "/?token=nope", {}, 401}),
    [](const auto& info) { return std::string(info.param.name); });

// A bookmark of an earlier launch reaches a page that says how to open Corvena, in both
// languages; the API and the host commands keep answering JSON.
TEST_F(ServerTest, APageLoadWithoutTheTokenExplainsHowToOpenCorvena) {
  for (const char* path : {"/", "/wallets", "/?token=old"}) {
    auto page = client->Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 401) << path;
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html")) << path;
    EXPECT_NE(page->body.find("lang=\"es\""), std::string::npos);
    EXPECT_NE(page->body.find("lang=\"en\""), std::string::npos);
    EXPECT_NE(page->body.find("Abre Corvena"), std::string::npos);
    EXPECT_NE(page->body.find("Open Corvena"), std::string::npos);
    EXPECT_EQ(page->body.find(server->token()), std::string::npos);
  }
  auto api = client->Get("/api/me");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(api->body), Json({{"error", "No autorizado"}, {"code", "unauthorized"}}));
  auto command = client->Post("/host/secret_get", "{}", "application/json");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 401);
  EXPECT_EQ(command->get_header_value("Content-Type"), "application/json");
}

// A port is one server's alone: a second server asking for it is refused, or takes another one
// when it may.
TEST_F(ServerTest, APortTakenByAnotherServerIsNotShared) {
  ServerOptions same;
  same.port = server->port();
  same.uiDist = uiDir.string();
  LoopbackServer strict(same);
  EXPECT_FALSE(strict.start().ok());
  same.anyPortIfTaken = true;
  LoopbackServer moved(same);
  ASSERT_TRUE(moved.start().ok());
  EXPECT_NE(moved.port(), server->port());
  EXPECT_GT(moved.port(), 0);
  moved.stop();
}

TEST_F(ServerTest, FirstPageLoadTradesTheTokenForACookie) {
  auto res = client->Get("/wallets/w1?token=" + server->token() + "&tab=2");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/wallets/w1?tab=2");
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with(server->cookieName() + "=" + server->token() + ";")) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  auto root = client->Get("/?token=" + server->token());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->get_header_value("Location"), "/");
  // The address after the trade is always a path of this server, never another site.
  for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
           {"//evil.test/?token={t}", "/evil.test/"}, {"///evil.test/x?a=1&token={t}", "/evil.test/x?a=1"}}) {
    std::string filled = target;
    filled.replace(filled.find("{t}"), 3, server->token());
    auto moved = client->Get(filled);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->get_header_value("Location"), location) << target;
  }

  const std::string pair = cookie.substr(0, cookie.find(';'));
  auto page = client->Get("/wallets/w1?tab=2", {{"Cookie", pair}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>indice</html>");
}

TEST_F(ServerTest, CarriesTheLocalApi) {
  auto me = client->Get("/api/me", bearer());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(me->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(me->body), Json({{"username", "local"}}));

  auto none = client->Get("/api/prices/A%2FB/nothing?x=1", bearer());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(Json::parse(none->body), Json({{"error", "Sin ruta: /api/prices/A%2FB/nothing"}, {"code", "no-route"}}));
  EXPECT_EQ(starts, 1);
}

TEST_F(ServerTest, InvalidJsonBodyIs400AndReachesNothing) {
  auto res = client->Post("/api/me", bearer(), "{roto", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(Json::parse(res->body).contains("error"));
  EXPECT_EQ(starts, 0);

  auto host = client->Post("/host/open_url", bearer(), "[1,", "application/json");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->status, 400);

  // Well-formed but nested past any real request: copying such a value once parsed would
  // overflow the stack of the thread that handles it.
  const std::string deep = "{\"name\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const char* path : {"/api/wallets", "/host/open_url"}) {
    auto res = client->Post(path, bearer(), deep, "application/json");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_EQ(Json::parse(res->body),
              Json({{"error", "El cuerpo de la petición anida más de 256 niveles"}, {"code", "invalid-json"}}))
        << path;
  }
  const std::string nested256 = std::string(255, '[') + "{}" + std::string(255, ']');
  auto fits = client->Post("/host/no_such_command", bearer(), nested256, "application/json");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 500) << "a body of 256 levels reaches the command table";
  EXPECT_EQ(starts, 0);
}

struct BodyCase {
  const char* name;
  bool chunked;
  size_t bodyBytes;
  int status;
  const char* code;
};

class Bodies : public ServerTest, public ::testing::WithParamInterface<BodyCase> {};

// A body must declare its length and stay under the cap; neither kind reaches the core.
TEST_P(Bodies, WithoutALengthOrOverTheCapAreRefusedBeforeAnythingRuns) {
  const BodyCase& c = GetParam();
  LoopbackServer small(ServerOptions{0, uiDir.string(), 64});
  ASSERT_TRUE(small.start().ok());
  httplib::Client client("127.0.0.1", small.port());
  const httplib::Headers auth{{"Authorization", "Bearer " + small.token()}};
  const std::string body = "{\"name\":\"" + std::string(c.bodyBytes - 11, 'x') + "\"}";
  ASSERT_EQ(body.size(), c.bodyBytes);
  httplib::Result res = c.chunked ? client.Post(
                                        "/api/wallets", auth,
                                        [&](size_t, httplib::DataSink& sink) {
                                          return sink.write(body.data(), body.size()) && (sink.done(), true);
                                        },
                                        "application/json")
                                  : client.Post("/api/wallets", auth, body, "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status) << res->body;
  EXPECT_TRUE(Json::parse(res->body)["error"].is_string()) << res->body;
  EXPECT_EQ(Json::parse(res->body)["code"], c.code) << res->body;
  EXPECT_EQ(starts, 0);
  small.stop();
}

INSTANTIATE_TEST_SUITE_P(Table, Bodies,
                         ::testing::Values(BodyCase{"ChunkedUnderTheCap", true, 20, 411, "length-required"},
                                           BodyCase{"ChunkedOverTheCap", true, 200, 411, "length-required"},
                                           BodyCase{"DeclaredOverTheCap", false, 65, 413, "body-too-large"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request refused before its body was read (here: no token) must not leave the server reading
// that body on: it would take it for the next request and keep it whole in memory while it
// looks for a line end. The server answers and closes, so the sender cannot go on.
TEST_F(ServerTest, TheBodyOfARefusedRequestIsNotReadOn) {
  constexpr size_t kBody = size_t{64} << 20;  // far more than the sockets' buffers hold
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "POST /api/me HTTP/1.1\r\nHost: 127.0.0.1:" + port() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody) +
                           "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buf[4096];
  while (answer.find("}") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << answer;
    answer.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;

  const std::string chunk(size_t{1} << 20, 'x');
  bool cutOff = false;
  for (size_t sent = 0; sent < kBody && !cutOff; sent += chunk.size())
    cutOff = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0;
  ::close(fd);
  EXPECT_TRUE(cutOff) << "the server read the whole refused body";
  EXPECT_EQ(starts, 0);
}

// A raw connection to the server, with a receive time limit so that a server that never
// answers fails the test instead of hanging it.
int rawConnection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Connections that send nothing, or a head that never ends, hold no worker: a real request is
// answered while 200 of them stay open, with no token needed to open them.
TEST_F(ServerTest, SlowAndSilentConnectionsDoNotHoldUpARealRequest) {
  std::vector<int> hostile;
  for (int i = 0; i < 200; ++i) {
    int fd = rawConnection(server->port());
    if (i % 2 == 1) {
      EXPECT_TRUE(sendAll(fd, "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\nX-Slow: 1\r\n"));
    }
    hostile.push_back(fd);
  }
  httplib::Client real("127.0.0.1", server->port());
  real.set_connection_timeout(5, 0);
  real.set_read_timeout(5, 0);  // a failure bound: the workers' read limit is 5 s per connection
  auto me = real.Get("/api/me", bearer());
  ASSERT_TRUE(me) << httplib::to_string(me.error());
  EXPECT_EQ(me->status, 200);
  for (int fd : hostile) ::close(fd);
}

// Beyond the cap of connections still sending their request, a new one closes the oldest.
TEST_F(ServerTest, TheOldestWaitingConnectionGivesWayPastTheCap) {
  ServerOptions options{0, uiDir.string()};
  options.maxWaitingConnections = 8;
  LoopbackServer capped(options);
  ASSERT_TRUE(capped.start().ok());
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(rawConnection(capped.port()));
  httplib::Client real("127.0.0.1", capped.port());
  auto me = real.Get("/api/me", {{"Authorization", "Bearer " + capped.token()}});
  ASSERT_TRUE(me) << httplib::to_string(me.error());
  EXPECT_EQ(me->status, 200);
  // The twelve oldest were closed as the newer ones came, before the real request was read.
  char c;
  EXPECT_EQ(::recv(idle.front(), &c, 1, MSG_DONTWAIT), 0) << "the oldest idle connection is still open";
  EXPECT_EQ(::recv(idle.back(), &c, 1, MSG_DONTWAIT), -1) << "the newest idle connection was closed";
  for (int fd : idle) ::close(fd);
  capped.stop();
}

// A head past the cap is refused (431, or a closed connection) before the guards even run, and
// the server stops reading it.
TEST_F(ServerTest, AnOversizedHeadIsCutOff) {
  int fd = rawConnection(server->port());
  ASSERT_TRUE(sendAll(fd, "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n"));
  const std::string line = "X-Filler: " + std::string(8 << 10, 'x') + "\r\n";
  bool cutOff = false;
  for (size_t sent = 0; sent < (size_t{64} << 20) && !cutOff; sent += line.size()) cutOff = !sendAll(fd, line);
  EXPECT_TRUE(cutOff) << "the server read 64 MB of headers";
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 200);
  ::close(fd);

  // A head just under the cap is served (in lines of the length the library takes).
  httplib::Headers big = bearer();
  for (int i = 0; i < 15; ++i) big.emplace("X-Filler-" + std::to_string(i), std::string(4000, 'x'));
  auto me = client->Get("/api/me", big);
  ASSERT_TRUE(me) << httplib::to_string(me.error());
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(starts, 1);
}

struct FrontCase {
  const char* name;
  ServerOptions options;
  // Sent on a raw connection, which then stays open without sending more; "{port}" and
  // "{token}" are filled in.
  std::string sent;
  const char* statusLine;
  const char* code;
};

class FrontRefusals : public ServerTest, public ::testing::WithParamInterface<FrontCase> {};

// The refusals the front answers by itself, before a worker sees the request, are JSON with the
// catalogued text and its code, like every other error of the server, and close the connection.
TEST_P(FrontRefusals, AnswerJsonWithTheirCodeAndClose) {
  const FrontCase& c = GetParam();
  ServerOptions options = c.options;
  options.uiDist = uiDir.string();
  LoopbackServer front(options);
  ASSERT_TRUE(front.start().ok());
  std::string sent = c.sent;
  for (const auto& [key, value] : {std::pair{std::string("{port}"), std::to_string(front.port())},
                                   std::pair{std::string("{token}"), front.token()}}) {
    for (size_t at; (at = sent.find(key)) != std::string::npos;) sent.replace(at, key.size(), value);
  }
  int fd = rawConnection(front.port());
  ASSERT_TRUE(sendAll(fd, sent));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer.substr(0, 200);
  const size_t bodyAt = answer.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos) << answer;
  Json body = Json::parse(answer.substr(bodyAt + 4), nullptr, false);
  EXPECT_EQ(body["code"], c.code) << answer;
  ASSERT_TRUE(body["error"].is_string()) << answer;
  EXPECT_EQ(api::errorCode(body["error"].get<std::string>()), c.code) << "the text is catalogued under its code";
  EXPECT_EQ(starts, 0);
  front.stop();
}

ServerOptions withHeadCap(size_t bytes) {
  ServerOptions o;
  o.maxHeadBytes = bytes;
  return o;
}

ServerOptions withDeadlines(std::chrono::milliseconds head, std::chrono::milliseconds body) {
  ServerOptions o;
  o.headDeadline = head;
  o.bodyDeadline = body;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrontRefusals,
    ::testing::Values(
        FrontCase{"HeadOverTheCap", withHeadCap(1024),
                  "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Filler: " + std::string(2048, 'x'),
                  "HTTP/1.1 431 ", "head-too-large"},
        FrontCase{"HeadNeverEnds", withDeadlines(std::chrono::milliseconds(50), std::chrono::milliseconds(60'000)),
                  "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n", "HTTP/1.1 408 ", "request-timeout"},
        FrontCase{"BodyNeverEnds", withDeadlines(std::chrono::milliseconds(10'000), std::chrono::milliseconds(50)),
                  "POST /api/wallets HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
                  "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"name\":",
                  "HTTP/1.1 408 ", "request-timeout"},
        FrontCase{"DeclaredBodyOverTheCap", ServerOptions{0, std::nullopt, 64},
                  "POST /api/wallets HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
                  "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
                  "HTTP/1.1 413 ", "body-too-large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, UnknownHostCommandFailsAndTheServerKeepsAnswering) {
  auto res = client->Post("/host/no_such_command", bearer(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  auto body = Json::parse(res->body);
  ASSERT_TRUE(body["error"].is_string());
  EXPECT_NE(body["error"].get<std::string>().find("no_such_command"), std::string::npos);

  auto me = client->Get("/api/me", bearer());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

// Closing the window stops the server; a browser sign-in still waiting for the browser must end
// then (with "cancel") rather than keep its worker, and so the process and its hold on the data
// folder, alive until the sign-in's three-minute deadline.
TEST_F(ServerTest, StoppingEndsASignInStillWaitingForTheBrowser) {
  struct SignalingOpener : UrlOpener {
    std::mutex mu;
    std::condition_variable cv;
    bool opened = false;
    Status open(const std::string&) override {
      std::lock_guard l(mu);
      opened = true;
      cv.notify_all();
      return Status::Ok();
    }
  };
  auto opener = std::make_shared<SignalingOpener>();
  CoreOptions withOpener;
  withOpener.urlOpener = opener;
  ScopedCoreEnv context(withOpener);
  std::string outcome;
  std::thread command([&] {
    auto reply = runHostCommand("apple_web_login", Json{{"challenge", "abc"}}, "");
    outcome = reply ? "answered" : reply.message();
  });
  {
    std::unique_lock l(opener->mu);
    opener->cv.wait(l, [&] { return opener->opened; });
  }
  server->stop();
  command.join();
  EXPECT_EQ(outcome, "cancel");
}

TEST_F(ServerTest, EventStreamDeliversPublishedEvents) {
  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  bool connected = false;
  std::thread reader([&] {
    httplib::Client sse("127.0.0.1", server->port());
    sse.Get("/host/events", bearer(), [&](const char* data, size_t len) {
      std::lock_guard l(mu);
      received.append(data, len);
      connected = true;
      cv.notify_all();
      const size_t at = received.find("event: ");
      return at == std::string::npos || received.find("\n\n", at) == std::string::npos;  // false: done
    });
  });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return connected; });
  }
  publishEvent("data-changed", Json{{"origen", "prueba"}});
  reader.join();
  EXPECT_NE(received.find("event: data-changed\ndata: {\"origen\":\"prueba\"}\n\n"), std::string::npos) << received;
}

// Every open event stream holds a worker; pages that reload leave theirs behind until a write to
// them fails. Requests must still be answered while a few pages' worth of streams are open.
TEST_F(ServerTest, AnswersWhileManyEventStreamsAreOpen) {
  constexpr int kStreams = 16;
  std::mutex mu;
  std::condition_variable cv;
  int connected = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < kStreams; ++i) {
    readers.emplace_back([&] {
      httplib::Client sse("127.0.0.1", server->port());
      bool counted = false;
      sse.Get("/host/events", bearer(), [&](const char*, size_t) {
        if (!counted) {
          counted = true;
          std::lock_guard l(mu);
          ++connected;
          cv.notify_all();
        }
        return true;
      });
    });
  }
  bool allOpen;
  {
    // A bounded wait: with too few workers the last streams are never served.
    std::unique_lock l(mu);
    allOpen = cv.wait_for(l, std::chrono::seconds(10), [&] { return connected == kStreams; });
  }
  std::optional<int> status;
  if (allOpen) {
    httplib::Client quick("127.0.0.1", server->port());
    quick.set_read_timeout(10, 0);
    if (auto me = quick.Get("/api/me", bearer())) status = me->status;
  }
  server->stop();  // ends the streams (and refuses the ones still waiting)
  for (auto& r : readers) r.join();
  ASSERT_TRUE(allOpen) << connected << " of " << kStreams << " event streams were served";
  EXPECT_EQ(status, 200) << "no answer while the event streams are open";
}

TEST_F(ServerTest, ServesTheInterfaceFiles) {
  struct Case {
    const char* path;
    int status;
    const char* contentType;
    const char* body;
  };
  const Case cases[] = {
      {"/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/", 200, "text/html; charset=utf-8", "<html>indice</html>"},
      {"/analysis/2024", 200, "text/html; charset=utf-8", "<html>indice</html>"},
      {"/assets/missing.js", 404, "application/json", nullptr},
      {"/../../etc/passwd", 200, "text/html; charset=utf-8", "<html>indice</html>"},
      {"/assets/%2e%2e/%2e%2e/index.html", 404, "application/json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client->Get(c.path, bearer());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
    if (c.body) {
      EXPECT_EQ(res->body, c.body);
    }
    EXPECT_EQ(res->body.find("root:"), std::string::npos);
  }
}

// The page may run only its own scripts and reach only itself and the cloud account server; the
// logo service may serve images. The configured addresses decide the origins.
TEST_F(ServerTest, ThePagesCarryTheContentSecurityPolicy) {
  testing::ScopedEnv logos("CORVENA_URL_BRANDFETCH", "https://cdn.brandfetch.io/");
  testing::ScopedEnv cloud("CORVENA_URL_CLOUD", "http://127.0.0.1:4321/base");
  // A server started after the settings changed (its threads read them; nothing orders a change
  // made while they run before their reads).
  server->stop();
  server = std::make_unique<LoopbackServer>(ServerOptions{0, uiDir.string()});
  ASSERT_TRUE(server->start().ok());
  client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  const std::string expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "img-src 'self' data: blob: https://cdn.brandfetch.io; connect-src 'self' http://127.0.0.1:4321; "
      "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'";
  for (const char* path : {"/", "/wallets/w1", "/assets/app.js"}) {
    auto res = client->Get(path, bearer());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), expected) << path;
  }
}

// Chromium offers "br" even on the loopback; the library would then spend seconds on Brotli at
// its slowest level for a large text body. Answers go out as they stand, byte for byte.
TEST_F(ServerTest, SendsLargeAnswersUncompressedWhateverTheBrowserOffers) {
  const std::string bundle = "/* " + std::string(300000, 'x') + " */";
  std::ofstream(uiDir / "assets" / "index-ab12.js") << bundle;
  httplib::Headers headers = bearer();
  headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  client->set_decompress(false);

  auto js = client->Get("/assets/index-ab12.js", headers);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_FALSE(js->has_header("Content-Encoding"));
  EXPECT_EQ(js->get_header_value("Content-Length"), std::to_string(bundle.size()));
  EXPECT_EQ(js->body, bundle);
  EXPECT_EQ(js->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  auto page = client->Get("/", headers);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  EXPECT_EQ(page->body, "<html>indice</html>");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");

  auto me = client->Get("/api/me", headers);
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->has_header("Content-Encoding"));
  EXPECT_EQ(Json::parse(me->body), Json({{"username", "local"}}));

  auto missing = client->Get("/assets/nothing.js", headers);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->has_header("Content-Encoding"));
  EXPECT_TRUE(Json::parse(missing->body).contains("error"));
}

TEST(ServerWithoutInterface, AnswersANotBuiltPage) {
  const fs::path empty = fs::temp_directory_path() / ("corvena-noui-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  LoopbackServer server(ServerOptions{0, empty.string()});
  ASSERT_TRUE(server.start().ok());
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/", {{"Authorization", "Bearer " + server.token()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("no está compilada"), std::string::npos);
  server.stop();
  fs::remove_all(empty);
}

// A stop that follows the start at once (the window closed during start-up) still ends the
// listening loop; the library ignores a stop that arrives before its loop has begun.
TEST(ServerLifecycle, AStopRightAfterTheStartEndsTheServer) {
  for (int i = 0; i < 200; ++i) {
    LoopbackServer server;
    ASSERT_TRUE(server.start().ok());
    server.stop();
  }
}

TEST(ServerTokens, EachLaunchDrawsA256BitToken) {
  LoopbackServer a, b;
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_NE(a.token(), b.token());
}

}  // namespace
}  // namespace corvena::host
