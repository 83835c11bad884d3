/*
 * Checks the PKCE helpers: fresh random verifiers, the challenge hashed from a verifier, and the
 * unpadded URL-safe Base64 encoding on its own. The challenge is held to a published example, the
 * verifier only to its shape, since it differs on every call.
 */
#include "sync/pkce.h"

#include <gtest/gtest.h>

namespace corvena::sync {
namespace {

TEST(Pkce, ChallengeMatchesTheRfcExample) {
  // The hash runs over the verifier's characters as text, not over the bytes they would decode to.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierIsFresh43CharacterBase64Url) {
  std::string a = pkceVerifier(), b = pkceVerifier();
  EXPECT_NE(a, b);
  for (const std::string& v : {a, b}) {
    ASSERT_EQ(v.size(), 43u) << v;
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << v;
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43 without
    // padding.
    EXPECT_EQ(pkceChallenge(v).size(), 43u);
  }
}

struct Base64Case {
  const char* name;
  std::string bytes;
  const char* encoded;
};

class Base64Url : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Url, EncodesWithUrlAlphabetAndNoPadding) {
  EXPECT_EQ(base64UrlNoPad(GetParam().bytes), GetParam().encoded);
}

// FB EF splits into 62, 62 and 60, hence "--8"; FF FF gives 63, 63 and 60, hence "__8".
INSTANTIATE_TEST_SUITE_P(Cases, Base64Url,
                         ::testing::Values(Base64Case{"empty", "", ""}, Base64Case{"oneByteTwoPads", "f", "Zg"},
                                           Base64Case{"twoBytesOnePad", "fo", "Zm8"},
                                           Base64Case{"noPad", "foo", "Zm9v"},
                                           Base64Case{"plusBecomesMinus", std::string("\xfb\xef", 2), "--8"},
                                           Base64Case{"slashBecomesUnderscore", std::string("\xff\xff", 2), "__8"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvena::sync
