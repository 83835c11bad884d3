/*
 * Checks the browser sign-in: first the functions that read a callback request and build the
 * answer and the address, then appleWebLogin over real loopback sockets. In the scripted tests an
 * opener takes the browser's place: it is handed the address, reads the port from the state member
 * and sends its requests from a second thread while appleWebLogin waits. Its answers are ready
 * only once that thread is joined, so finish comes after appleWebLogin.
 */
#include "host/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "host/host_waits.h"
#include "support.h"

namespace corvena::host {
namespace {

struct CallbackCase {
  const char* name;
  std::string request;
  // No value means the request is refused; an empty string is an accepted callback with nothing
  // after the question mark.
  std::optional<std::string> query;
};

class ParseCallback : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(ParseCallback, AcceptsOnlyPlainCallbackQueries) {
  EXPECT_EQ(parseCallback(GetParam().request), GetParam().query);
}

// Letters, digits, '-', '_', '=' and '&' pass, while '%', '+', '.', '/' and bytes outside ASCII
// refuse the whole request instead of being decoded. Only the first line counts, and it may end in
// CR LF, a bare LF or the end of the input. Names become part of the test names, so they must be
// unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCallback,
    ::testing::Values(
        CallbackCase{"codeAndState", "GET /cb?code=abc-DEF_123&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                     "code=abc-DEF_123&state=x"},
        CallbackCase{"errorIsStillACallback", "GET /cb?error=user_cancelled HTTP/1.1\r\n\r\n", "error=user_cancelled"},
        CallbackCase{"emptyQuery", "GET /cb? HTTP/1.1\r\n\r\n", ""},
        CallbackCase{"lineFeedOnly", "GET /cb?a=b HTTP/1.1\nHost: x\n\n", "a=b"},
        CallbackCase{"noProtocolVersion", "GET /cb?a=b", "a=b"},
        CallbackCase{"laterLinesDoNotMatter", "GET /cb?a=b HTTP/1.1\r\nX: %2F /cb?\xff\r\n\r\n", "a=b"},
        CallbackCase{"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"percentEscape", "GET /cb?code=a%2Fb HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"plus", "GET /cb?code=a+b HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"dot", "GET /cb?state=abc.123 HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"slash", "GET /cb?next=/x HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"nonAscii", "GET /cb?code=\xc3\xb1 HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"noQuestionMark", "GET /cb HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"otherPath", "GET /cbx?a=b HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"post", "POST /cb?a=b HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"lowerCaseMethod", "get /cb?a=b HTTP/1.1\r\n\r\n", std::nullopt},
        CallbackCase{"callbackOnSecondLine", "GET / HTTP/1.1\r\nGET /cb?a=b HTTP/1.1\r\n", std::nullopt},
        CallbackCase{"nothingRead", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(CallbackAnswer, IsTheExactPlainTextResponse) {
  // Content-Length counts bytes: the body has 56 characters and its ñ takes two bytes in UTF-8,
  // which gives 57. A new text needs a new number.
  EXPECT_EQ(callbackAnswer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 57\r\n"
            "Connection: close\r\n\r\nListo. Ya puedes volver a Corvena y cerrar esta pestaña.");
  EXPECT_EQ(callbackAnswer(false),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

TEST(AuthorizationUrl, ListsItsMembersInOrderFromTheSettings) {
  testing::ScopedEnv apple("CORVENA_URL_APPLE_AUTH", "https://apple.test/");
  testing::ScopedEnv id("CORVENA_APPLE_SERVICE_ID", "com.example.web");
  testing::ScopedEnv cloud("CORVENA_URL_CLOUD", "https://cloud.test");
  // The slash that ends the first setting must not be doubled before auth/authorize. The state is
  // the challenge, a dot and the port; the nonce is the challenge alone.
  EXPECT_EQ(authorizationUrl("Ch4ll-_x", 40123),
            "https://apple.test/auth/authorize?client_id=com.example.web"
            "&redirect_uri=https://cloud.test/auth/apple/callback&response_type=code%20id_token"
            "&response_mode=form_post&scope=email&state=Ch4ll-_x.40123&nonce=Ch4ll-_x");
}

// --- The listener, driven by a stand-in browser -------------------------------------------

int portOf(const std::string& url) {
  // With a state of Ch4ll-_x.40123, the text after the last dot is the port. This relies on the
  // nonce following the state directly; without a state, substr throws.
  auto state = url.find("&state=");
  auto nonce = url.find("&nonce=");
  std::string s = url.substr(state, nonce - state);
  return std::stoi(s.substr(s.rfind('.') + 1));
}

// Sends one request to the listener and returns everything it answered.
std::string exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // An empty request closes only the sending half: the listener sees the end of input, and its
  // answer can still be received.
  if (request.empty())
    ::shutdown(fd, SHUT_WR);
  else
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// A browser that, once opened, sends the given requests in order and keeps what came back.
class ScriptedBrowser : public UrlOpener {
 public:
  explicit ScriptedBrowser(std::vector<std::string> requests) : requests_(std::move(requests)) {}
  ~ScriptedBrowser() override {
    // Destroying a joinable thread ends the program, and this one uses the members, so it has to
    // be over first.
    if (thread_.joinable()) thread_.join();
  }
  Status open(const std::string& url) override {
    url_ = url;
    // The port is worked out on the caller's thread. The requests run on the new one so that open
    // returns at once and the caller can go on to answer them.
    thread_ = std::thread([this, port = portOf(url)] {
      for (const auto& r : requests_) answers_.push_back(exchange(port, r));
    });
    return Status::Ok();
  }
  std::vector<std::string> finish() {
    // Joining makes it legal to read answers_, which the thread fills. A second call, or one
    // without an earlier open, throws because no thread is left to join.
    thread_.join();
    return answers_;
  }
  const std::string& url() const { return url_; }

 private:
  std::vector<std::string> requests_;
  std::vector<std::string> answers_;
  std::string url_;
  std::thread thread_;
};

TEST(AppleWebLogin, AnswersStrayRequestsWith404AndReturnsTheCallbackQuery) {
  ScriptedBrowser browser({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                           "GET /cb?code=a%2Fb HTTP/1.1\r\n\r\n",
                           "",  // a connection that closes without sending anything
                           "GET /cb?code=abc-DEF_123&state=x HTTP/1.1\r\n\r\n"});
  auto query = appleWebLogin("ChallengeAbc", browser);
  auto answers = browser.finish();
  ASSERT_TRUE(query) << query.message();
  EXPECT_EQ(*query, "code=abc-DEF_123&state=x");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], callbackAnswer(false));
  EXPECT_EQ(answers[1], callbackAnswer(false));
  EXPECT_EQ(answers[2], callbackAnswer(false));
  EXPECT_EQ(answers[3], callbackAnswer(true));
  EXPECT_NE(browser.url().find("&nonce=ChallengeAbc"), std::string::npos) << browser.url();
}

TEST(AppleWebLogin, GivesUpAfterTheDeadlineAndClosesTheListener) {
  int64_t clock = 1'000;
  int waits = 0;
  SignInTiming timing;
  timing.nowMs = [&] { return clock; };
  // Moves the clock by the time asked for instead of sleeping, so it runs from 1,000 to 181,000
  // without a real pause.
  timing.waitForConnection = [&](int, int64_t ms) {
    EXPECT_EQ(ms, 100);
    ++waits;
    clock += ms;
  };
  ScriptedBrowser browser({});
  auto query = appleWebLogin("abc", browser, timing);
  browser.finish();
  ASSERT_FALSE(query);
  EXPECT_EQ(query.message(), "tiempo agotado");
  EXPECT_EQ(waits, 1800);  // 180 s in polls of 100 ms
  EXPECT_EQ(exchange(portOf(browser.url()), "GET /cb?a=b HTTP/1.1\r\n\r\n"), "connect failed");
}

// The host stopping (cancelHostWaits) ends a wait still under way with "cancel" and closes the
// listener; a sign-in begun afterwards waits as usual.
TEST(AppleWebLogin, EndsWithCancelWhenTheHostStops) {
  struct CancellingOpener : UrlOpener {
    std::string url;
    Status open(const std::string& u) override {
      url = u;
      // The port is already chosen and the opener has not returned yet, so this checks that a
      // cancel arriving before the wait starts is not lost.
      cancelHostWaits();  // the window closes while the browser shows the sign-in page
      return Status::Ok();
    }
  } opener;
  auto query = appleWebLogin("abc", opener);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.message(), "cancel");
  EXPECT_EQ(exchange(portOf(opener.url), "GET /cb?a=b HTTP/1.1\r\n\r\n"), "connect failed");

  ScriptedBrowser browser({"GET /cb?code=x HTTP/1.1\r\n\r\n"});
  auto later = appleWebLogin("abc", browser);
  browser.finish();
  ASSERT_TRUE(later) << later.message();
  EXPECT_EQ(*later, "code=x");
}

class FailingOpener : public UrlOpener {
 public:
  Status open(const std::string&) override { return Err("Failed to execute child process “xdg-open”"); }
};

TEST(AppleWebLogin, FailsWithTheBrowserStartError) {
  FailingOpener opener;
  auto query = appleWebLogin("abc", opener);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.message(), "Failed to execute child process “xdg-open”");
}

TEST(AppleWebLogin, RefusesAChallengeThatWouldChangeTheAddress) {
  ScriptedBrowser browser({});
  // The challenge becomes part of the state and the nonce: '&' would add a member, and a dot is
  // what separates it from the port. The refusal comes before open, so no thread starts and one
  // browser serves the whole loop.
  for (std::string challenge : {"", "abc&client_id=evil", "a b", "abc.1"}) {
    auto query = appleWebLogin(challenge, browser);
    ASSERT_FALSE(query) << challenge;
    EXPECT_TRUE(browser.url().empty()) << "the browser must not be opened for " << challenge;
  }
}

}  // namespace
}  // namespace corvena::host
