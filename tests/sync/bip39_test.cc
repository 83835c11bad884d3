/*
 * Checks the conversion between raw entropy and recovery phrases in both directions. Fixed
 * reference rows pin the exact words, a digest pins the whole word list, and random entropy covers
 * all five permitted sizes. The last test feeds in phrases with a single defect each and expects
 * no result. Together they guard phrases that users have already written down: a changed word,
 * order or checksum would make those unreadable.
 */
#include "sync/bip39.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "core/common/ids.h"
#include "tests/sync/hex.h"

namespace corvena::sync {
namespace {

// One reference row: the entropy in hex and the phrase it must give, with single spaces between
// the words.
struct Vector {
  const char* name;
  const char* entropy;
  const char* words;
};

class Bip39Reference : public ::testing::TestWithParam<Vector> {};

// Rows of the BIP-39 reference vectors (English list).
TEST_P(Bip39Reference, EntropyAndWordsBothWays) {
  std::string entropy = fromHex(GetParam().entropy);
  // Both directions are checked against the fixed row and not against each other, so an error made
  // the same way in both would still show.
  EXPECT_EQ(entropyToMnemonic(entropy), GetParam().words);
  EXPECT_EQ(mnemonicToEntropy(GetParam().words), entropy);
}

// A word stands for 11 bits and the checksum adds one bit for every 32 bits of entropy: 128 + 4 =
// 132 bits make 12 words, 192 + 6 make 18 and 256 + 8 make 24. That is why the last word of the
// ones12 row breaks the run of "zoo": four of its bits are checksum.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Bip39Reference,
    ::testing::Values(
        Vector{"zeros12", "00000000000000000000000000000000",
               "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
        Vector{"sevenF12", "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
               "legal winner thank year wave sausage worth useful legal winner thank yellow"},
        Vector{"eighty12", "80808080808080808080808080808080",
               "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
        Vector{"ones12", "ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
        Vector{"zeros18", "000000000000000000000000000000000000000000000000",
               "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
               "abandon abandon abandon abandon abandon agent"},
        Vector{"sevenF18", "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
               "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
               "useful legal will"},
        Vector{"zeros24", "0000000000000000000000000000000000000000000000000000000000000000",
               "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
               "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
        Vector{"ones24", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
               "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
        Vector{"mixed12", "9e885d952ad362caeb4efe34a8e91bd2",
               "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
        Vector{"mixed12b", "c0ba5a8e914111210f2bd131f3d5e08d",
               "scheme spot photo card baby mountain device kick cradle pact join borrow"},
        Vector{"mixed18", "6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3",
               "horn tenant knee talent sponsor spell gate clip pulse soap slush warm silver nephew swap uncle "
               "crack brave"},
        Vector{"mixed24", "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
               "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
               "gospel tennis maple dilemma loan word shrug inflict delay length"},
        Vector{"mixed24b", "9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
               "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed "
               "nation flash devote level hobby quick inner drive ghost inside"}),
    [](const auto& info) { return info.param.name; });

TEST(Bip39, ShipsTheStandardList) {
  const auto& words = bip39Words();
  // Eleven bits can address 2048 words, so a list of any other length would leave gaps or go out
  // of range.
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  std::string text;
  // Rebuilds the list as one word per line, with a line feed after the last one too; the digest
  // below is of exactly that text. It covers the order as well as the spelling, since a word's
  // position is its value.
  for (const std::string& w : words) text += w + "\n";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The length is passed explicitly because the raw digest may contain zero bytes.
  EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(digest), sizeof digest)),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

TEST(Bip39, RandomEntropyOfEverySizeRoundTrips) {
  // The sizes of 20 and 28 bytes give 15 and 21 words, which the reference rows do not cover.
  for (size_t bytes : {16, 20, 24, 28, 32}) {
    std::string entropy = randomBytes(bytes);
    std::string phrase = entropyToMnemonic(entropy);
    // Words are counted as spaces plus one: 16 bytes give 12 words, 20 give 15 and 32 give 24.
    EXPECT_EQ(size_t(std::count(phrase.begin(), phrase.end(), ' ') + 1), bytes * 3 / 4);
    EXPECT_EQ(mnemonicToEntropy(phrase), entropy);
  }
}

TEST(Bip39, RefusesWhatIsNotAValidPhrase) {
  const std::string good = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  // No tidying is done on the input: a capital letter, a doubled space or a space at the end is
  // enough for a refusal, so a caller that wants to be lenient has to normalise the phrase first.
  for (const std::string& bad : {
           // "year" and "yellow" are neighbours in the list, at 2039 and 2040. Their upper seven
           // bits are equal, so the entropy is the same and just the four checksum bits differ, 7
           // against 8.
           std::string("legal winner thank year wave sausage worth useful legal winner thank year"),  // checksum
           std::string("legal winner thank year wave sausage worth useful legal winner thank"),       // 11 words
           good + " abandon",                                                                         // 13 words
           std::string("legal winner thank year wave sausage worth useful legal winner thank yellowx"),
           std::string("Legal winner thank year wave sausage worth useful legal winner thank yellow"),
           std::string("legal  winner thank year wave sausage worth useful legal winner thank yellow"),
           good + " ",
           std::string(""),
       })
    EXPECT_FALSE(mnemonicToEntropy(bad)) << "'" << bad << "'";
}

}  // namespace
}  // namespace corvena::sync
