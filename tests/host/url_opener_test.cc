/*
 * Checks which addresses openUrl accepts and how the default opener starts xdg-open. The table
 * tests install a recording opener through the core options, so a refused address shows as an
 * empty list and no browser starts. The xdg tests change PATH instead, to a folder with a stub
 * script or to an empty one.
 */
#include "host/url_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/core_env.h"
#include "support.h"

namespace corvena::host {
namespace {

class RecordingOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    return Status::Ok();
  }
  std::vector<std::string> opened;
};

struct UrlCase {
  const char* name;
  // A std::string rather than a C string, because one case holds a NUL byte.
  std::string url;
  bool valid;
};

class OpenUrl : public ::testing::TestWithParam<UrlCase> {
 protected:
  // Must stay declared before context_, whose initializer uses it. Both keep a share, so the test
  // can read what openUrl passed on.
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  ScopedCoreEnv context_{withOpener(opener_)};
  static CoreOptions withOpener(std::shared_ptr<UrlOpener> opener) {
    CoreOptions options;
    options.urlOpener = std::move(opener);
    return options;
  }
};

TEST_P(OpenUrl, OpensOnlyPlainHttpsAddresses) {
  Status result = openUrl(GetParam().url);
  if (GetParam().valid) {
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(opener_->opened, std::vector<std::string>{GetParam().url});
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "URL no válida");
    EXPECT_TRUE(opener_->opened.empty()) << "nothing may be started for a refused address";
  }
}

// C1 controls are U+0080 to U+009F, in UTF-8 C2 80 to C2 9F; C2 A0 lies just past them and is
// accepted. The NUL case gives its length, 20 bytes of address plus the NUL, since a plain literal
// would end before it and be valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenUrl,
    ::testing::Values(UrlCase{"https", "https://example.com/a?b=1#c", true}, UrlCase{"shortestHttps", "https://", true},
                      UrlCase{"nonBreakingSpaceIsNotAControl", "https://example.com/\xc2\xa0", true},
                      UrlCase{"accentedPath", "https://example.com/año", true}, UrlCase{"empty", "", false},
                      UrlCase{"sevenBytes", "https:/", false}, UrlCase{"plainHttp", "http://example.com", false},
                      UrlCase{"upperCaseScheme", "HTTPS://example.com", false},
                      UrlCase{"otherScheme", "file:///etc/passwd", false},
                      UrlCase{"javascript", "javascript:alert(1)", false},
                      UrlCase{"space", "https://exa mple.com", false}, UrlCase{"tab", "https://example.com/\t", false},
                      UrlCase{"newline", "https://example.com/\nx", false},
                      UrlCase{"nulByte", std::string("https://example.com/\0x", 21), false},
                      UrlCase{"delete", "https://example.com/\x7f", false},
                      UrlCase{"c1NextLine", "https://example.com/\xc2\x85", false},
                      UrlCase{"c1Last", "https://example.com/\xc2\x9f", false},
                      UrlCase{"c1First", "https://example.com/\xc2\x80", false}),
    [](const auto& info) { return info.param.name; });

// The default opener hands the address to xdg-open as one argument, never through a shell.
TEST(XdgUrlOpener, PassesTheAddressAsItsOnlyArgument) {
  testing::TempDir dir;
  std::string fifo = dir.file("argv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string script = dir.file("xdg-open");
  // Writes the argument count and the first argument to the pipe. The script blocks there until
  // the test reads, so open must not wait for it to exit.
  testing::writeFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + fifo + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  // The stub's folder comes first, so it is found before an installed xdg-open.
  testing::ScopedEnv path("PATH", (dir.path() + ":/usr/bin:/bin").c_str());

  // A shell would run the $(...) and split at the semicolon; a count of 1 and the unchanged text
  // show that neither happened.
  const std::string url = "https://example.com/?q=$(touch pwned);x";
  ASSERT_TRUE(xdgUrlOpener()->open(url));
  EXPECT_EQ(testing::readFile(fifo), "1|" + url);  // blocks until the script has written
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(XdgUrlOpener, ReportsWhenTheOpenerCannotBeStarted) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().c_str());
  Status result = xdgUrlOpener()->open("https://example.com");
  ASSERT_FALSE(result);
  EXPECT_NE(result.message().find("xdg-open"), std::string::npos) << result.message();
}

}  // namespace
}  // namespace corvena::host
