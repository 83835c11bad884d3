// Resolution rules of the Local API router, checked against the real route table.
#include "core/api/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/route_table.h"

namespace corvena::api {
namespace {

// Every route of the table answers with its own key, its params and the request it saw.
RouteSet echoRoutes() {
  // add throws std::logic_error on a key it already holds, so this loop completes only while the
  // table names each method and pattern once.
  RouteSet set;
  for (const auto& r : tableRoutes()) {
    const std::string key = r.method + " " + r.pattern;
    // key is captured by copy because the handler runs after the loop pass that built it has
    // ended; a reference would dangle.
    set.add(r.method, r.pattern, [key](Request& req, Answer& ans) {
      ans.json(Json{{"route", key}, {"params", req.params}, {"path", req.path}, {"userId", req.userId}});
    });
  }
  return set;
}

// Sends a request that carries just a method and a path; an empty result means nothing answered.
// The request is local, so whatever the router writes to it is lost here. Tests that set headers
// or look at the request afterwards call atender themselves.
std::optional<Response> resolve(const Enrutador& router, const std::string& method, const std::string& path) {
  Request req;
  req.method = method;
  req.path = path;
  return router.atender(req);
}

// One request and the echo expected for it. When route is empty the test returns before it reads
// params and innerPath, so such rows leave both empty.
struct Case {
  const char* name;
  const char* method;
  const char* path;
  const char* route;  // "" when nothing answers
  std::map<std::string, std::string> params;
  const char* innerPath;  // the path the handler saw (mount prefix removed)
};

class Resolution : public ::testing::TestWithParam<Case> {};

// Runs the real top router over the echoing handlers, so the answer itself tells which route ran
// and what it was given. The "ana" handed to buildTopRouter has to come back as the request's
// userId.
TEST_P(Resolution, ReachesTheRightRoute) {
  const Case& c = GetParam();
  auto top = buildTopRouter("ana", echoRoutes());
  auto res = resolve(*top, c.method, c.path);
  if (std::string(c.route).empty()) {
    EXPECT_FALSE(res.has_value()) << res->body->dump();
    return;
  }
  // ASSERT rather than EXPECT, since the lines below dereference both the result and its body.
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->body.has_value());
  EXPECT_EQ((*res->body)["route"], c.route);
  using Params = std::map<std::string, std::string>;
  // The Params alias keeps the comma of the map type out of the macro call, where it would split
  // the arguments.
  EXPECT_EQ((*res->body)["params"].get<Params>(), c.params);
  EXPECT_EQ((*res->body)["path"], c.innerPath);
  EXPECT_EQ((*res->body)["userId"], "ana");
}

// Matching works on the encoded path and decodes afterwards: /api/prices/BRK%2FB loses its mount
// prefix, the handler sees /BRK%2FB, and ticker becomes BRK/B. One trailing slash is accepted, two
// are not. An innerPath that still starts with /api marks a route held by the top router itself,
// as with /api/prices/sectors/missing. Each row's name becomes part of the test's name, so it must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    ::testing::Values(
        Case{"TopLevel", "GET", "/api/me", "GET /api/me", {}, "/api/me"},
        Case{"TrailingSlash", "GET", "/api/me/", "GET /api/me", {}, "/api/me/"},
        Case{"TwoTrailingSlashes", "GET", "/api/me//", "", {}, ""},
        Case{"MountRootWithoutSlash", "GET", "/api/wallets", "GET /api/wallets", {}, "/"},
        Case{"MountRootWithSlash", "GET", "/api/wallets/", "GET /api/wallets", {}, "/"},
        Case{"MountRootPost", "POST", "/api/wallets", "POST /api/wallets", {}, "/"},
        Case{"TwoParams",
             "POST",
             "/api/wallets/w1/positions/AAPL/move",
             "POST /api/wallets/:id/positions/:ticker/move",
             {{"id", "w1"}, {"ticker", "AAPL"}},
             "/w1/positions/AAPL/move"},
        Case{"TwoParamsTrailingSlash",
             "POST",
             "/api/wallets/w1/positions/AAPL/move/",
             "POST /api/wallets/:id/positions/:ticker/move",
             {{"id", "w1"}, {"ticker", "AAPL"}},
             "/w1/positions/AAPL/move/"},
        Case{"EncodedSlashIsOneSegment",
             "GET",
             "/api/prices/BRK%2FB",
             "GET /api/prices/:ticker",
             {{"ticker", "BRK/B"}},
             "/BRK%2FB"},
        Case{"EncodedSpace",
             "GET",
             "/api/prices/A%20B/close",
             "GET /api/prices/:ticker/close",
             {{"ticker", "A B"}},
             "/A%20B/close"},
        Case{"ParamNeverSpansSlash", "GET", "/api/wallets/w1/nothing", "", {}, ""},
        Case{"FixedPathBeforeParam", "GET", "/api/prices/sectors", "GET /api/prices/sectors", {}, "/sectors"},
        Case{"ParamThenFixed",
             "GET",
             "/api/prices/SAN/sectors",
             "GET /api/prices/:ticker/sectors",
             {{"ticker", "SAN"}},
             "/SAN/sectors"},
        Case{"TopLevelPricesRouteFirst",
             "POST",
             "/api/prices/sectors/missing",
             "POST /api/prices/sectors/missing",
             {},
             "/api/prices/sectors/missing"},
        Case{"OtherMethodOnlyPath", "PATCH", "/api/watchlist", "", {}, ""},
        Case{"MethodIsExact", "get", "/api/me", "", {}, ""},
        Case{"SettingKey",
             "PUT",
             "/api/settings/taxConfig",
             "PUT /api/settings/:key",
             {{"key", "taxConfig"}},
             "/api/settings/taxConfig"},
        Case{"NoApiRoute", "GET", "/api/nothing", "", {}, ""},
        Case{"PrefixIsPlainText", "GET", "/api/walletsX", "", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares by index, so rutas must give the routes in the table's order as well as completely,
// with mount prefixes put back in front of the sub-routers' patterns.
TEST(Router, ListsEveryRouteWithFullPatterns) {
  auto top = buildTopRouter("local", echoRoutes());
  auto listed = top->rutas();
  auto table = tableRoutes();
  // Stops on a length mismatch, because the loop below indexes both lists with the table's size.
  ASSERT_EQ(listed.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(listed[i].method, table[i].method) << i;
    EXPECT_EQ(listed[i].pattern, table[i].pattern) << i;
  }
  // A "/" route directly under the root router keeps its slash.
  Enrutador root;
  root.get("/", [](Request&, Answer& a) { a.end(); });
  EXPECT_EQ(root.rutas()[0].pattern, "/");
  // Under a prefix the lone slash is dropped: "/x" and "/" are listed as "/x", not "/x/".
  EXPECT_EQ(root.rutas("/x")[0].pattern, "/x");
}

// Param handlers run before the route's handler, in the order of the names in the pattern. One
// that answers ends the request; one that merely returns lets it go on, without having to call
// next.
TEST(Router, ParamHandlerThatAnswersStopsTheRoute) {
  auto sub = std::make_shared<Enrutador>();
  std::vector<std::string> seen;
  int handlerRuns = 0;
  // value arrives already decoded: other%20one in the path is recorded as "other one".
  sub->param("id", [&](Request& req, Answer& ans, const Next&, const std::string& value) {
    seen.push_back("id=" + value + " user=" + req.userId);
    if (value != "mine") ans.status(404).json(Json{{"error", "Cartera no encontrada"}});
  });
  sub->param("ticker", [&](Request&, Answer&, const Next&, const std::string& value) { seen.push_back("t=" + value); });
  sub->get("/:id/positions/:ticker", [&](Request&, Answer& ans) {
    ++handlerRuns;
    ans.json(Json{{"ok", true}});
  });
  Enrutador top;
  // Registered ahead of the sub-router, so the id handler below already finds u1 in userId.
  top.use("/api", [](Request& req, Answer&, const Next& next) {
    req.userId = "u1";
    next();  // does nothing: continuing is not answering
  });
  top.use("/api/wallets", sub);

  auto refused = resolve(top, "GET", "/api/wallets/other%20one/positions/X");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(handlerRuns, 0);
  // A single entry shows that the ticker handler was skipped too, not just the route's own
  // handler.
  EXPECT_EQ(seen, std::vector<std::string>{"id=other one user=u1"});

  // seen collects across requests, so it is emptied before the second one; handlerRuns is still 0
  // and needs no reset.
  seen.clear();
  auto allowed = resolve(top, "GET", "/api/wallets/mine/positions/X");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(handlerRuns, 1);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(seen, (std::vector<std::string>{"id=mine user=u1", "t=X"}));
}

// Calls atender directly because the check is on the caller's own Request, which resolve would
// hide. The method is left at its default, which has to match a GET route.
TEST(Router, SubRouterUserIdIsCopiedBack) {
  auto sub = std::make_shared<Enrutador>();
  sub->use([](Request& req, Answer&, const Next&) { req.userId = "from-sub"; });
  sub->get("/", [](Request&, Answer& a) { a.end(); });
  Enrutador top;
  top.use("/s", sub);
  Request req;
  req.path = "/s";
  auto res = top.atender(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(req.userId, "from-sub");
  EXPECT_FALSE(res->body.has_value());

  // A sub-router that does not answer leaves the request as it was.
  Request miss;
  miss.path = "/s/none";
  // The sub-router's middleware is not tied to a path, yet the userId it assigns must not reach
  // the caller when no route there answers.
  EXPECT_FALSE(top.atender(miss));
  EXPECT_EQ(miss.userId, "");
}

TEST(Router, MiddlewareAnswerEndsTheWalk) {
  Enrutador top;
  int routeRuns = 0;
  top.use("/api", [](Request& req, Answer& ans, const Next&) {
    if (req.headers.count("x-block")) ans.status(403).json(Json{{"error", "no"}});
  });
  // Answers 418 to whatever reaches it, so the 200 expected below also proves that middleware of
  // another prefix is passed over.
  top.use("/other", [](Request&, Answer& ans, const Next&) { ans.status(418).end(); });
  top.get("/api/x", [&](Request&, Answer& ans) {
    ++routeRuns;
    ans.json(1);
  });
  Request blocked;
  blocked.path = "/api/x";
  blocked.headers["x-block"] = "1";
  auto res = top.atender(blocked);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(routeRuns, 0);
  auto ok = resolve(top, "GET", "/api/x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(routeRuns, 1);
}

// A handler and the response that must come out of it, whether it throws, answers or does both.
struct GuardCase {
  const char* name;
  std::function<void(Request&, Answer&)> handler;
  int status;
  Json body;
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

// An exception must not leave atender: it becomes a 500 whose error text is "Error: " followed by
// what(), so "boom" gives "Error: boom" with the code "unexpected". An answer completed before the
// throw is kept instead.
TEST_P(Guard, TurnsEscapedFailuresInto500) {
  Enrutador r;
  r.get("/x", GetParam().handler);
  auto res = resolve(r, "GET", "/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status);
  ASSERT_TRUE(res->body);
  EXPECT_EQ(*res->body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Handlers, Guard,
                         ::testing::Values(GuardCase{"ThrowBeforeAnswer",
                                                     [](Request&, Answer&) { throw std::runtime_error("boom"); }, 500,
                                                     Json{{"error", "Error: boom"}, {"code", "unexpected"}}},
                                           GuardCase{"ThrowAfterStatusOnly",
                                                     [](Request&, Answer& a) {
                                                       // Setting a status is not yet an answer, so the 201
                                                       // is dropped and the guard's 500 takes its place.
                                                       a.status(201);
                                                       throw std::out_of_range("fuera");
                                                     },
                                                     500, Json{{"error", "Error: fuera"}, {"code", "unexpected"}}},
                                           GuardCase{"ThrowAfterAnswerKeepsAnswer",
                                                     [](Request&, Answer& a) {
                                                       // json completes the answer, so the throw that
                                                       // follows changes neither the 201 nor the body.
                                                       a.status(201).json(Json{{"id", "a"}});
                                                       throw std::runtime_error("late");
                                                     },
                                                     201, Json{{"id", "a"}}},
                                           GuardCase{"FirstAnswerWins",
                                                     [](Request&, Answer& a) {
                                                       a.status(201).json(Json{{"first", 1}});
                                                       // Once answered, status is ignored along with the
                                                       // body; otherwise the result would be a 500 carrying
                                                       // the first body.
                                                       a.status(500).send(Json{{"second", 2}});
                                                       a.end();
                                                     },
                                                     201, Json{{"first", 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Router, MiddlewareAndParamHandlerFailuresAreGuarded) {
  Enrutador r;
  // Runs for both requests but throws just for /mw, so /p/1 gets through to the param handler.
  r.use([](Request& req, Answer&, const Next&) {
    if (req.path == "/mw") throw std::runtime_error("mw roto");
  });
  r.param("id", [](Request&, Answer&, const Next&, const std::string&) { throw std::runtime_error("param roto"); });
  r.get("/p/:id", [](Request&, Answer& a) { a.json(1); });
  // No route is registered for /mw, so a response here can only come from the guard around the
  // middleware.
  auto mw = resolve(r, "GET", "/mw");
  ASSERT_TRUE(mw);
  EXPECT_EQ(mw->status, 500);
  EXPECT_EQ(*mw->body, Json({{"error", "Error: mw roto"}, {"code", "unexpected"}}));
  auto p = resolve(r, "GET", "/p/1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 500);
  EXPECT_EQ(*p->body, Json({{"error", "Error: param roto"}, {"code", "unexpected"}}));
}

// end closes the answer just as json does: the header set before it is kept, while the later
// header and body are dropped and the status stays 204.
TEST(Router, HeadersAfterTheAnswerAreIgnoredAndEndHasNoBody) {
  Enrutador r;
  r.del("/x", [](Request&, Answer& a) {
    a.setHeader("X-One", "1").status(204).end();
    a.setHeader("X-Two", "2");
    a.json(Json{{"late", true}});
  });
  auto res = resolve(r, "DELETE", "/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_FALSE(res->body.has_value());
  EXPECT_EQ(res->headers, (std::map<std::string, std::string>{{"X-One", "1"}}));
}

// Unlike middleware, a matched route does not pass the request on when it returns without
// answering. The result is empty and the second /x handler never runs.
TEST(Router, MatchedRouteEndsTheWalkEvenWithoutAnswer) {
  Enrutador r;
  int later = 0;
  r.get("/x", [](Request&, Answer&) {});
  r.get("/x", [&](Request&, Answer& a) {
    ++later;
    a.json(1);
  });
  EXPECT_FALSE(resolve(r, "GET", "/x"));
  EXPECT_EQ(later, 0);
}

// claves holds the parameter names expected from the pattern, in order of appearance.
struct PatternCase {
  const char* name;
  const char* pattern;
  const char* path;
  bool matches;
  std::vector<std::string> claves;
};

class Pattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, CompilesToAnchoredRegex) {
  const auto& c = GetParam();
  auto cp = compilePattern(c.pattern);
  // The names come from the pattern alone, so they are checked for rows that do not match as well:
  // "/:id" against "/" still lists id.
  EXPECT_EQ(cp.claves, c.claves);
  EXPECT_EQ(cp.match(c.path).has_value(), c.matches);
}

// A name starts with a letter and may go on with digits and underscores: ":tx_2" is a parameter,
// ":1" is plain text. In "/:file.json" the name ends at the dot, which then matches only a dot, so
// /x.json passes and /xjson does not. As in the router, one trailing slash is accepted: "/a.b"
// matches "/a.b/".
INSTANTIATE_TEST_SUITE_P(Table, Pattern,
                         ::testing::Values(PatternCase{"DotIsLiteral", "/a.b", "/aXb", false, {}},
                                           PatternCase{"DotMatchesItself", "/a.b", "/a.b/", true, {}},
                                           PatternCase{"PlusIsLiteral", "/a+", "/aa", false, {}},
                                           PatternCase{"ParenthesesAreLiteral", "/(x)", "/(x)", true, {}},
                                           PatternCase{"AnchoredAtStart", "/me", "/api/me", false, {}},
                                           PatternCase{"AnchoredAtEnd", "/me", "/mega", false, {}},
                                           PatternCase{"NamesInOrder", "/:id/t/:tx_2", "/a/t/b", true, {"id", "tx_2"}},
                                           PatternCase{"ParamNeedsOneChar", "/:id", "/", false, {"id"}},
                                           PatternCase{"ColonWithoutNameIsLiteral", "/:1", "/:1", true, {}},
                                           PatternCase{"NameStopsAtDot", "/:file.json", "/x.json", true, {"file"}},
                                           PatternCase{
                                               "NameStopsAtDotLiteral", "/:file.json", "/xjson", false, {"file"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hex digits count in either case, and a plus stays a plus rather than becoming a space. An
// incomplete or non-hex escape is copied through unchanged instead of failing. Decoding goes byte
// by byte, so %C3%B1 gives the two UTF-8 bytes of one character.
TEST(Router, PercentDecode) {
  EXPECT_EQ(percentDecode("A%2fB%20c"), "A/B c");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(percentDecode("a+b"), "a+b");
  EXPECT_EQ(percentDecode("%C3%B1"), "\xC3\xB1");
}

}  // namespace
}  // namespace corvena::api
