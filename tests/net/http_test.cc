/*
 * Runs fetch, the origin allow-list, percent encoding and the core-lock rule against an HTTP
 * server started by the test itself. Fetch gives its tests a fresh EchoService, and SetUp
 * publishes that server's address through a CORVENA_URL_ variable, because fetch refuses an origin
 * that is not listed. The parameterised suites build on the same fixture, so their rows can name
 * the running server, a listed port with no listener or an unlisted origin. Environment variables
 * belong to the whole process, so a test that changes one has to leave it fit for the next.
 */
#include "core/net/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/common/core_lock.h"
#include "tests/fakes/fake_server.h"

namespace corvena::net {
namespace {

// A small service with the shapes the fetch rules are about.
class EchoService : public fakes::FakeServer {
 public:
  // Routes are registered before start(), so the first request already finds them.
  EchoService() {
    server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
      // httplib keeps headers in a multimap, so the second call adds another Set-Cookie line and
      // does not replace the first.
      res.set_header("Set-Cookie", "a=1; Path=/");
      res.set_header("Set-Cookie", "b=2; Path=/");
      res.set_content("hello", "text/plain");
    });
    // Status 201 and the method prefix let a test see that both the verb and the body arrived: a
    // POST of {"a":1} comes back as POST:{"a":1}.
    server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    server().Get("/to-echo",
                 [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url() + "/echo", 302); });
    server().Get("/to-outside", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:9/somewhere", 302);
    });
    // The handler itself answers at once; a test makes it slow by calling service.hold("/slow")
    // first.
    server().Get("/slow",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("late", "text/plain"); });
    start();
  }
  // Stops the server while this object is still whole, because the /to-echo handler captures this
  // and calls url().
  ~EchoService() override { stop(); }
};

// The service is a member, so it is running before SetUp asks for its URL, and GoogleTest builds a
// new fixture for each test, so request counts start at zero.
class Fetch : public testing::Test {
 protected:
  void SetUp() override {
    // The echo service stands for a quote host; the cloud setting names a port nobody listens on.
    setenv("CORVENA_URL_YAHOO_QUERY1", service.url().c_str(), 1);
    // Port 9 is thus a listed origin that fails on connecting, which lets a test tell a policy
    // refusal from a network failure.
    setenv("CORVENA_URL_CLOUD", "http://127.0.0.1:9", 1);
    // The .invalid domain is reserved and does not resolve; listing it lets a request pass the
    // origin check and fail at the name lookup.
    setenv("CORVENA_URL_UPDATES", "http://corvena-test.invalid", 1);
  }
  void TearDown() override {
    unsetenv("CORVENA_URL_YAHOO_QUERY1");
    unsetenv("CORVENA_URL_CLOUD");
    unsetenv("CORVENA_URL_UPDATES");
  }
  // Fills in the URL alone, so a test that needs another method, a body, redirects or a time limit
  // sets it on the returned copy.
  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = service.url() + path;
    return r;
  }
  EchoService service;
};

TEST_F(Fetch, AnswersStatusHeadersAndBodyWithTheDefaultAgent) {
  auto res = fetch(get("/echo"));
  ASSERT_TRUE(res.ok()) << res.message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->header("X-Seen-Agent"), kDefaultUserAgent);
  // Asked for in lower case although the server wrote Set-Cookie, so the lookup must ignore case.
  EXPECT_EQ(res->header("set-cookie"), "a=1; Path=/");  // the first of several
}

TEST_F(Fetch, KeepsTheCallersAgentAndSendsTheBody) {
  HttpRequest r = get("/echo");
  r.headers = {{"User-Agent", "custom/1"}};
  auto res = fetch(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->header("x-seen-agent"), "custom/1");

  HttpRequest post = get("/echo");
  post.method = "POST";
  post.body = R"({"a":1})";
  auto created = fetch(post);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"(POST:{"a":1})");
}

TEST_F(Fetch, FollowsNoRedirectUnlessAskedAndThenOnlyToAllowedOrigins) {
  auto plain = fetch(get("/to-echo"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, 302);
  // The redirect target is on the same server, so a zero count proves that the 302 was handed back
  // without a second request.
  EXPECT_EQ(service.count("/echo"), 0);

  HttpRequest follow = get("/to-echo");
  follow.maxRedirects = 3;
  auto followed = fetch(follow);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->body, "hello");

  HttpRequest outside = get("/to-outside");
  outside.maxRedirects = 3;
  // The list must be read at fetch time for this late change to count. The first hop to the echo
  // service stays allowed, so the refusal can come from the redirect target alone.
  setenv("CORVENA_URL_CLOUD", "http://127.0.0.1:10", 1);  // 127.0.0.1:9 is no longer listed
  auto refused = fetch(outside);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Origen no permitido: http://127.0.0.1:9");
}

struct OriginCase {
  const char* name;
  const char* url;  // "@" stands for the echo service's origin
  bool allowed;
};

class AllowList : public Fetch, public testing::WithParamInterface<OriginCase> {};

TEST_P(AllowList, MatchesSchemeHostAndPortExactly) {
  std::string url = GetParam().url;
  // The server's port is known only at run time, so "@/echo" turns into the service's origin
  // followed by "/echo".
  if (url.rfind("@", 0) == 0) url = service.url() + url.substr(1);
  HttpRequest r;
  r.url = url;
  auto res = fetch(r);
  // allowedUrl and fetch must agree on every row, as callers may ask the one before using the
  // other.
  EXPECT_EQ(allowedUrl(url), GetParam().allowed);
  if (!GetParam().allowed) {
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.message().rfind("Origen no permitido", 0) == 0 || res.message() == "URL no válida")
        << res.message();
    EXPECT_EQ(service.count(), 0);
  } else if (!res.ok()) {
    EXPECT_EQ(res.message().rfind("fetch failed: ", 0), 0u) << res.message();  // sent, nobody listening
  }
}

// CORVENA_URL_YAHOO_QUERY1 replaces the built-in query1 origin, so that host is refused here even
// with its right port. In the user_info_trick row the text before "@" is user info and the real
// host is evil.example; in suffix_trick the host merely begins with a listed one.
INSTANTIATE_TEST_SUITE_P(
    Origins, AllowList,
    testing::Values(OriginCase{"configured_origin", "@/echo", true},
                    OriginCase{"host_upper_case", "HTTP://127.0.0.1:9/x", true},
                    OriginCase{"default_port_written_out", "https://query1.finance.yahoo.com:443/x", false},
                    OriginCase{"other_port", "http://127.0.0.1:8/x", false},
                    OriginCase{"other_scheme", "https://127.0.0.1:9/x", false},
                    OriginCase{"user_info_trick", "http://127.0.0.1:9@evil.example/x", false},
                    OriginCase{"suffix_trick", "http://127.0.0.1.evil.example:9/x", false},
                    OriginCase{"not_http", "file:///etc/passwd", false}, OriginCase{"relative", "/echo", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, AnOriginListedByDefaultIsAllowedOnlyWithItsOwnPort) {
  // While the variable is set it takes the place of the default origin, so it has to go before the
  // default can be tested.
  unsetenv("CORVENA_URL_YAHOO_QUERY2");
  EXPECT_TRUE(allowedUrl("https://query2.finance.yahoo.com/v1/test/getcrumb"));
  // 443 is the default port of https and host names ignore case, so this is the same origin as the
  // line above.
  EXPECT_TRUE(allowedUrl("https://QUERY2.finance.yahoo.com:443/x"));
  EXPECT_FALSE(allowedUrl("http://query2.finance.yahoo.com/x"));
  EXPECT_FALSE(allowedUrl("https://query2.finance.yahoo.com:8443/x"));
  // The checks above are EXPECT, which carry on after a failure, so this line is reached and later
  // tests find the variable set.
  setenv("CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:1", 1);  // back to the suite-wide closed port
}

struct FailureCase {
  const char* name;
  const char* url;
  const char* leads;
};

class NetworkFailure : public Fetch, public testing::WithParamInterface<FailureCase> {};

TEST_P(NetworkFailure, LeadsWithTheClassifyingWord) {
  HttpRequest r;
  r.url = GetParam().url;
  auto res = fetch(r);
  ASSERT_FALSE(res.ok());
  // The expected text ends in a space, so the classifying word has to match as a whole.
  EXPECT_EQ(res.message().rfind(GetParam().leads, 0), 0u) << res.message();
  // "fetch failed: ENOTFOUND " has 24 characters, so the message needs at least 27 to pass.
  EXPECT_GT(res.message().size(), std::string(GetParam().leads).size() + 2);  // libcurl's words follow
}

INSTANTIATE_TEST_SUITE_P(Failures, NetworkFailure,
                         testing::Values(FailureCase{"refused", "http://127.0.0.1:9/x", "fetch failed: ECONNREFUSED "},
                                         FailureCase{"unknown_host", "http://corvena-test.invalid/x",
                                                     "fetch failed: ENOTFOUND "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, AnExpiredTimeLimitIsATimeout) {
  service.hold("/slow");
  HttpRequest r = get("/slow");
  r.timeoutMs = 200;
  auto res = fetch(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.message().rfind("fetch failed: ETIMEDOUT ", 0), 0u) << res.message();
  service.release();
}

// The fetch itself never touches the core lock: a caller that holds it releases it where it
// waits, and only there.
TEST_F(Fetch, AWaitUnlockedAtTheCallSiteLetsOthersTakeTheCoreLock) {
  service.hold("/slow");
  auto downloader = std::async(std::launch::async, [&] {
    CoreLock lock;
    auto res = waitUnlocked([&] { return fetch(get("/slow")); });
    return std::make_pair(res.ok() ? res->body : res.message(), coreLockHeld());
  });
  // Blocks until the request is held at the server. Without it the reader could take the lock
  // before the downloader ever had it, and the test would prove nothing.
  service.waitHeld();
  // While the download waits on the network, another thread can take the core lock.
  auto reader = std::async(std::launch::async, [] {
    CoreLock lock;
    return coreLockHeld();
  });
  // The download is released further down, so a reader that finishes here got the lock while the
  // request was still open.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "core lock kept during the wait";
  EXPECT_TRUE(reader.get());
  service.release();
  auto [body, heldAfter] = downloader.get();
  EXPECT_EQ(body, "late");
  // Read after waitUnlocked returned but within the CoreLock scope, so it shows that the lock was
  // taken back.
  EXPECT_TRUE(heldAfter);
}

TEST(FetchDeathTest, FetchingWithTheCoreLockHeldIsRefused) {
  if (!kLockChecks) GTEST_SKIP() << "lock rules are checked in debug and sanitizer builds";
  // The threadsafe style runs the test binary again for the child process, so the child does not
  // depend on threads left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The request is empty, so the lock check has to fire before the URL is looked at. The text must
  // appear in the error output of the dying process.
  EXPECT_DEATH(
      {
        CoreLock lock;
        (void)fetch(HttpRequest{});
      },
      "net::fetch");
}

TEST(QueryString, EncodesBothSides) {
  // A raw "&" in a value would start a new parameter, hence %26; a space becomes %20 and not "+".
  EXPECT_EQ(queryString({{"q", "S&P 500"}, {"crumb", "a/b=c"}}), "q=S%26P%20500&crumb=a%2Fb%3Dc");
  EXPECT_EQ(percentEncode("GC=F"), "GC%3DF");
  EXPECT_EQ(percentEncode("BTC-EUR.~_"), "BTC-EUR.~_");
}

}  // namespace
}  // namespace corvena::net
