/*
 * Pins the cryptographic helpers to published answers and checks that damaged input is refused.
 * Key derivation and AES-GCM are compared with fixed vectors, so data sealed earlier stays
 * readable if the implementation changes. Base64 and gzip are tested in both directions, then with
 * text or streams that a lenient decoder might let through. The decoders report failure through an
 * empty optional or a failed result, which the tests check without catching exceptions.
 */
#include "sync/crypto.h"

#include <gtest/gtest.h>

#include "core/common/ids.h"
#include "tests/sync/hex.h"

namespace corvena::sync {
namespace {

// Published vectors: RFC 7914 §11 (PBKDF2-HMAC-SHA-256), RFC 5869 case 1 (HKDF), and the GCM
// specification's test cases 13 and 14 (AES-256, zero key and IV).
TEST(Crypto, KnownAnswers) {
  // The RFC prints 64 bytes for this case; the function returns 32, so the first half is compared.
  EXPECT_EQ(toHex(pbkdf2Sha256("passwd", "salt", 1)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  // The arguments are key material, salt and info, in that order. The RFC's output has 42 bytes,
  // of which the first 32 are expected.
  EXPECT_EQ(toHex(hkdfSha256(std::string(22, '\x0b'), fromHex("000102030405060708090a0b0c"),
                             fromHex("f0f1f2f3f4f5f6f7f8f9"))),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  std::string key(32, '\0'), iv(12, '\0');
  // With no plaintext the result is the 16-byte tag alone; the next case gives 32 bytes, the
  // ciphertext followed by its tag.
  EXPECT_EQ(toHex(gcmEncrypt(key, iv, "", "")), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(toHex(gcmEncrypt(key, iv, std::string(16, '\0'), "")),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Crypto, GcmRefusesEveryAlteration) {
  std::string key = randomBytes(32), iv = randomBytes(12);
  std::string sealed = gcmEncrypt(key, iv, "saldo 1234,56", "rol-a");
  // The untouched text must open first, or the refusals below would prove nothing.
  ASSERT_EQ(gcmDecrypt(key, iv, sealed, "rol-a"), "saldo 1234,56");
  EXPECT_FALSE(gcmDecrypt(key, iv, sealed, "rol-b")) << "other associated data";
  EXPECT_FALSE(gcmDecrypt(randomBytes(32), iv, sealed, "rol-a")) << "other key";
  EXPECT_FALSE(gcmDecrypt(key, randomBytes(12), sealed, "rol-a")) << "other iv";
  // Flips one bit in each of the 29 bytes, 13 of ciphertext and 16 of tag.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_FALSE(gcmDecrypt(key, iv, bad, "rol-a")) << "byte " << i;
  }
  EXPECT_FALSE(gcmDecrypt(key, iv, sealed.substr(0, sealed.size() - 1), "rol-a")) << "cut tag";
  // Fifteen bytes cannot hold a tag, so the length has to be checked before the tag is split off.
  EXPECT_FALSE(gcmDecrypt(key, iv, sealed.substr(0, 15), "rol-a")) << "shorter than a tag";
}

struct Base64Case {
  const char* name;
  std::string text;
  // No value means the text must be refused; an empty string is a valid result, as for empty text.
  std::optional<std::string> bytes;
};

class Base64Strict : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Strict, DecodesOnlyCanonicalText) { EXPECT_EQ(base64Decode(GetParam().text), GetParam().bytes); }

// In the unusedBitsSet row "Zh==" holds the same eight leading bits as "Zg==", and both would give
// "f" if the four spare bits were ignored. Refusing it leaves one spelling for each byte string.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Strict,
    ::testing::Values(
        Base64Case{"empty", "", std::string()}, Base64Case{"twoPads", "Zg==", std::string("f")},
        Base64Case{"onePad", "Zm8=", std::string("fo")}, Base64Case{"noPad", "Zm9v", std::string("foo")},
        Base64Case{"highBytes", "+/8=", std::string("\xfb\xff")}, Base64Case{"missingPadding", "Zg", std::nullopt},
        Base64Case{"padInTheMiddle", "Zg==Zm9v", std::nullopt}, Base64Case{"urlAlphabet", "-_8=", std::nullopt},
        Base64Case{"lineBreak", "Zm9v\nZm9v", std::nullopt}, Base64Case{"trailingSpace", "Zm9v ", std::nullopt},
        Base64Case{"unusedBitsSet", "Zh==", std::nullopt}, Base64Case{"unusedBitsSetOnePad", "Zm9=", std::nullopt},
        Base64Case{"threePads", "Z===", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(Crypto, Base64RoundTripsEveryLengthAndAMegabyte) {
  // The lengths from 0 to 69 go through all three remainders by three, and so through no, one and
  // two padding signs.
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes = randomBytes(n);
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
  }
  std::string big = randomBytes(3 * 1024 * 1024 + 1);
  std::string text = base64Encode(big);
  // 3,145,729 bytes round up to 1,048,577 groups of three, which makes 4,194,308 characters.
  EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(base64Decode(text), big);
}

TEST(Crypto, GzipRoundTripAndBrokenStreams) {
  // The run of one letter makes sure that the result shrinks, and the random tail adds data that
  // hardly compresses.
  std::string image = std::string(100000, 'a') + randomBytes(5000);
  std::string gz = gzipCompress(image, 6);
  EXPECT_LT(gz.size(), image.size());
  ASSERT_EQ(gzipDecompress(gz).value(), image);
  EXPECT_EQ(gzipDecompress(gzipCompress("", 6)).value(), "");

  EXPECT_FALSE(gzipDecompress(gz.substr(0, gz.size() / 2)).ok()) << "cut in the middle";
  EXPECT_FALSE(gzipDecompress(gz.substr(0, gz.size() - 1)).ok()) << "cut trailer";
  EXPECT_FALSE(gzipDecompress(gz + "x").ok()) << "bytes after the stream";
  EXPECT_FALSE(gzipDecompress("not gzip at all").ok());
  EXPECT_FALSE(gzipDecompress("").ok());
  std::string flipped = gz;
  // The stream ends with four bytes of CRC-32 and four of length, so the sixth byte from the end
  // is the third of the checksum.
  flipped[gz.size() - 6] = char(flipped[gz.size() - 6] ^ 0xff);  // inside the CRC-32
  EXPECT_FALSE(gzipDecompress(flipped).ok()) << "checksum";
}

}  // namespace
}  // namespace corvena::sync
