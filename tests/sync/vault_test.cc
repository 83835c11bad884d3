/*
 * Seals and opens encrypted vaults, and checks the exact error code of each refusal. A blob is
 * "CRV1", a four-byte header length, a JSON header and the encrypted payload. One data key
 * encrypts the payload, and the header carries that key wrapped twice, under the passphrase and
 * under the recovery phrase. createVault gives a session, sealVault turns it and a plaintext into
 * a blob, and the three open functions go back. The helpers here rebuild blobs with an altered
 * header or iteration count, and many tests start from a stored fixture.
 */
#include "sync/vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sync/bip39.h"
#include "sync/crypto.h"

namespace corvena::sync {
namespace {

// A vault sealed once by this program and kept as it came out, so that a change to the layout,
// the labels or the derivations shows up here: every device must keep opening old copies.
constexpr const char* kFixturePassphrase =
    "Caf\xc3\xa9 con le\xc3\xb1"
    "a 2026";  // "Café con leña 2026"
constexpr const char* kFixturePhrase = "badge human truly tornado private gold camp pipe bag actress erode thank";
constexpr const char* kFixturePlaintext = "instant\xc3\xa1nea de prueba";

// The file holds the blob as Base64 text. Only newlines and spaces at its end are trimmed, and
// text that does not decode throws, which fails the calling test.
std::string fixtureBlob() {
  std::ifstream in(std::string(CORVENA_SOURCE_DIR) + "/tests/sync/fixtures/vault-1.crv.b64");
  std::stringstream text;
  text << in.rdbuf();
  std::string t = text.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  auto blob = base64Decode(t);
  if (!blob) throw std::runtime_error("fixture missing or not Base64");
  return *blob;
}

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the code that came back.
template <class T>
std::string codeOf(const Result<T>& r) {
  return r.ok() ? std::string("ok") : r.error().code;
}

// A blob whose header is `mutate`d JSON of `blob`'s header, the length field rewritten.
std::string withHeader(const std::string& blob, const std::function<void(Json&)>& mutate) {
  // The length sits in bytes 4 to 7, the header starts at 8 and the payload at 8 + h. With h = 700
  // the payload starts at 708, and it is copied over unchanged.
  uint32_t h = readUint32(std::string_view(blob).substr(4));
  Json header = Json::parse(blob.substr(8, h));
  mutate(header);
  std::string text = header.dump();
  std::string out = "CRV1";
  appendUint32(out, uint32_t(text.size()));
  return out + text + blob.substr(8 + h);
}

// A vault whose passphrase wrapping uses `iterations`, built from the primitives.
std::string blobWithIterations(const std::string& passphrase, uint32_t iterations, const std::string& plaintext) {
  NewVault v = createVault(passphrase);
  // The count and the wrapped key must change together. Opening derives the key from the stored
  // salt and count, so a new count over the old ciphertext would only give "wrong-key".
  v.session.wrapped.kdf.iterations = iterations;
  // The passphrase is normalised first, as opening does; otherwise an accented one could derive a
  // different key.
  std::string key = pbkdf2Sha256(normalisePassphrase(passphrase), v.session.wrapped.kdf.salt, iterations);
  v.session.wrapped.byPassphrase.ct =
      gcmEncrypt(key, v.session.wrapped.byPassphrase.iv, v.session.dataKey, kPassphraseWrapLabel);
  return sealVault(v.session, plaintext);
}

TEST(VaultFixture, OpensEveryWayAndReadsBackItsOwnHeader) {
  std::string blob = fixtureBlob();
  auto byPassphrase = openWithPassphrase(blob, kFixturePassphrase);
  ASSERT_TRUE(byPassphrase.ok()) << byPassphrase.message();
  EXPECT_EQ(byPassphrase->plaintext, kFixturePlaintext);
  // A session opened with the passphrase alone can still show the recovery phrase.
  EXPECT_EQ(showRecoveryPhrase(byPassphrase->session).value(), kFixturePhrase);

  auto byPhrase = openWithRecoveryPhrase(blob, kFixturePhrase);
  ASSERT_TRUE(byPhrase.ok()) << byPhrase.message();
  EXPECT_EQ(byPhrase->session.dataKey, byPassphrase->session.dataKey);
  EXPECT_EQ(openWithDataKey(blob, byPassphrase->session.dataKey)->plaintext, kFixturePlaintext);

  // The writer's member order, and the exact text, survive a read and a write.
  auto header = readVaultHeader(blob);
  ASSERT_TRUE(header.ok());
  uint32_t h = readUint32(std::string_view(blob).substr(4));
  Json original = Json::parse(blob.substr(8, h));
  EXPECT_EQ(wrappedToJson(header->wrapped).dump(), original["wrapped"].dump());
  std::vector<std::string> keys;
  for (auto& [k, _] : original["wrapped"].items()) keys.push_back(k);
  // Sorted by name, byPassphrase would come before kdf, so this also fails if Json stops keeping
  // the order in which members were read.
  EXPECT_EQ(keys, (std::vector<std::string>{"kdf", "byPassphrase", "recoverySalt", "byRecovery", "recoveryEntropy"}));
}

TEST(Vault, SealsFreshIvsUnderOneWrappedRecord) {
  NewVault v = createVault("frase de prueba larga");
  // Session and plaintext are the same in both calls, so any difference comes from sealing itself.
  // AES-GCM must not meet the same IV twice under one key, hence a new one per seal, while the
  // wrapped record is carried over as it is.
  std::string a = sealVault(v.session, "mismo contenido"), b = sealVault(v.session, "mismo contenido");
  EXPECT_NE(a, b);
  auto ha = readVaultHeader(a), hb = readVaultHeader(b);
  ASSERT_TRUE(ha.ok() && hb.ok());
  EXPECT_NE(ha->iv, hb->iv);
  EXPECT_EQ(ha->wrapped, hb->wrapped);
  EXPECT_EQ(ha->wrapped.kdf.iterations, kVaultIterations);
  EXPECT_EQ(a.find("mismo contenido"), std::string::npos) << "plaintext in the clear";
  EXPECT_EQ(a.find(v.session.dataKey), std::string::npos) << "data key in the clear";
}

TEST(Vault, PassphraseIsNormalisedNfkc) {
  // Precomposed "é" when made, "e" + combining acute when typed; a full-width digit folds to "1".
  std::string blob = blobWithIterations("caf\xc3\xa9 \xef\xbc\x91", 1000, "x");
  // The low count keeps the derivation quick, and passing 1000 as the minimum stops the blob from
  // being refused as weak.
  EXPECT_EQ(codeOf(openWithPassphrase(blob, "cafe\xcc\x81 1", 1000)), "ok");
  // Normalising unites spellings of the same letter but does not drop accents, so a plain "e" is
  // another passphrase.
  EXPECT_EQ(codeOf(openWithPassphrase(blob, "cafe 1", 1000)), kWrongKey);
}

TEST(Vault, WrongPassphraseAndIterationFloor) {
  std::string blob = fixtureBlob();
  EXPECT_EQ(codeOf(openWithPassphrase(blob, "otra frase")), kWrongKey);
  // Spaces count: the passphrase is not trimmed, unlike the recovery phrase.
  EXPECT_EQ(codeOf(openWithPassphrase(blob, std::string(kFixturePassphrase) + " ")), kWrongKey);

  std::string weak = blobWithIterations("la buena frase", 599'999, "datos");
  EXPECT_EQ(codeOf(openWithPassphrase(weak, "la buena frase")), kWeakKdf) << "even with the right passphrase";
  // A wrong passphrase also gives "weak-kdf" here, not "wrong-key", which shows that the minimum
  // is checked before the key is tried.
  EXPECT_EQ(codeOf(openWithPassphrase(weak, "otra")), kWeakKdf) << "refused before deriving";
  auto lowered = openWithPassphrase(weak, "la buena frase", 599'999);
  ASSERT_TRUE(lowered.ok()) << "the caller may pass another minimum";
  EXPECT_EQ(lowered->plaintext, "datos");
  EXPECT_TRUE(checkPassphrase(lowered->session, "la buena frase")) << "checking has no minimum";
}

// Case, tabs, repeated spaces and a final newline must not matter. In the second spelling, EF BD
// 82 is a full-width "b" and kFixturePhrase + 5 skips "badge", so only the first letter changes.
// That literal is split because "a" and "d" are hex digits and would join the escape before them.
TEST(Vault, RecoveryPhraseAsTypedByAPerson) {
  std::string blob = fixtureBlob();
  std::string shouted = "  BADGE Human  truly\ttornado private GOLD camp pipe bag actress erode thank\n";
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, shouted)), "ok");
  // Full-width letters fold under NFKC.
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, std::string("\xef\xbd\x82"
                                                            "adge") +
                                                    (kFixturePhrase + 5))),
            "ok");

  // Swapping the first word for another list word: the checksum catches most swaps
  // ("bad-recovery"); one that still checks out opens nothing ("wrong-key").
  std::string rest = std::string(kFixturePhrase).substr(std::string(kFixturePhrase).find(' '));
  std::optional<std::string> breaking, holding;
  // Twelve words carry 128 bits of entropy and 4 of checksum, so about one swap in 16 still checks
  // out. The search runs through the list until it has a phrase of each kind. "badge" is skipped
  // because it would give back the real phrase.
  for (const std::string& word : bip39Words()) {
    if (word == "badge") continue;
    std::string phrase = word + rest;
    (mnemonicToEntropy(phrase) ? holding : breaking) = phrase;
    if (breaking && holding) break;
  }
  ASSERT_TRUE(breaking && holding);
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, *breaking)), kBadRecovery);
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, *holding)), kWrongKey);

  // Three words and thirteen words are not valid phrase lengths. The 32 bytes of entropy below
  // make a valid phrase of 24 words, which passes that check and fails only on the key.
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, "bottom cruel laptop")), kBadRecovery);
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, std::string(kFixturePhrase) + " zoo")), kBadRecovery);
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, entropyToMnemonic(std::string(32, '\x07')))), kWrongKey)
      << "a valid 24-word phrase of another vault";
  EXPECT_EQ(codeOf(openWithRecoveryPhrase("basura", "bottom cruel")), kBadRecovery) << "phrase checked first";
}

TEST(Vault, ChangePassphraseKeepsKeyAndRecoveryPhrase) {
  NewVault v = createVault("primera frase");
  std::string oldBlob = sealVault(v.session, "antes");
  // Returns a new session and leaves the old one usable. Only the passphrase wrapping is redone,
  // with a fresh salt around the same data key; the recovery part is copied, so a phrase already
  // written down keeps working.
  VaultSession next = changePassphrase(v.session, "segunda frase");
  EXPECT_EQ(next.dataKey, v.session.dataKey);
  EXPECT_NE(next.wrapped.kdf.salt, v.session.wrapped.kdf.salt);
  EXPECT_EQ(next.wrapped.recoverySalt, v.session.wrapped.recoverySalt);
  EXPECT_EQ(next.wrapped.byRecovery, v.session.wrapped.byRecovery);
  EXPECT_EQ(showRecoveryPhrase(next).value(), v.recoveryPhrase);
  EXPECT_TRUE(checkPassphrase(next, "segunda frase"));
  EXPECT_FALSE(checkPassphrase(next, "primera frase"));

  std::string newBlob = sealVault(next, "después");
  EXPECT_EQ(openWithPassphrase(newBlob, "segunda frase")->plaintext, "después");
  EXPECT_EQ(codeOf(openWithPassphrase(newBlob, "primera frase")), kWrongKey);
  EXPECT_EQ(openWithPassphrase(oldBlob, "primera frase")->plaintext, "antes") << "old copies keep their wrapping";
  // The recovery phrase opens copies from before and after the change, since both hold the same
  // recovery wrapping.
  EXPECT_EQ(openWithRecoveryPhrase(oldBlob, v.recoveryPhrase)->plaintext, "antes");
  EXPECT_EQ(openWithRecoveryPhrase(newBlob, v.recoveryPhrase)->plaintext, "después");
}

TEST(Vault, SessionTextRoundTripAndBrokenTexts) {
  NewVault v = createVault("frase");
  auto back = sessionFromText(sessionToText(v.session));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->dataKey, v.session.dataKey);
  EXPECT_EQ(back->wrapped, v.session.wrapped);
  // The text is JSON with the data key under "k" and the wrapped record under "w".
  Json text = Json::parse(sessionToText(v.session));
  EXPECT_EQ(text.begin().key(), "k");

  // Sound Base64, but one byte short of the 32 that a data key needs, so only the length check can
  // refuse it.
  Json shortKey = text;
  shortKey["k"] = base64Encode(std::string(31, 'k'));
  Json noWrapped = text;
  noWrapped.erase("w");
  // Covers empty text, broken JSON, JSON that is not an object, a short key and a missing record.
  // Each must come back as an error result, not as an exception.
  for (const std::string& bad :
       {std::string(""), std::string("{"), std::string("[]"), shortKey.dump(), noWrapped.dump()})
    EXPECT_EQ(codeOf(sessionFromText(bad)), kBadFormat) << bad;
}

TEST(Vault, TamperedBytesNeverOpen) {
  std::string blob = fixtureBlob();
  auto opened = openWithPassphrase(blob, kFixturePassphrase);
  ASSERT_TRUE(opened.ok());
  const std::string& key = opened->session.dataKey;
  uint32_t h = readUint32(std::string_view(blob).substr(4));
  // The first payload byte, one near its middle and the last, which belongs to the tag. With h =
  // 700 and a blob of 760 bytes these are 708, 730 and 759.
  for (size_t at : {size_t(8) + h, blob.size() / 2 + h / 2, blob.size() - 1}) {
    std::string bad = blob;
    // XOR with a single bit always changes the byte, whatever its value.
    bad[at] = char(bad[at] ^ 0x20);
    EXPECT_EQ(codeOf(openWithDataKey(bad, key)), kWrongKey) << "payload byte " << at;
  }
  EXPECT_EQ(codeOf(openWithDataKey(blob, std::string(32, 'k'))), kWrongKey);
  // A sealed value moved into another role fails its label.
  std::string moved = withHeader(blob, [](Json& hd) { hd["wrapped"]["byPassphrase"] = hd["wrapped"]["byRecovery"]; });
  EXPECT_EQ(codeOf(openWithPassphrase(moved, kFixturePassphrase)), kWrongKey);
  // The new IV has the right 12 bytes, so the header passes its checks and the failure comes from
  // decryption.
  std::string otherIv = withHeader(blob, [](Json& hd) { hd["iv"] = base64Encode(std::string(12, 'i')); });
  EXPECT_EQ(codeOf(openWithDataKey(otherIv, key)), kWrongKey);
}

// mutate edits the parsed header in place; withHeader then writes it back with a matching length,
// so the edit is the only fault.
struct HeaderCase {
  const char* name;
  std::function<void(Json&)> mutate;
};

class BrokenHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Every one is refused as "bad-format" by every way of opening, before any derivation.
TEST_P(BrokenHeaders, AreBadFormat) {
  std::string blob = withHeader(fixtureBlob(), GetParam().mutate);
  EXPECT_EQ(codeOf(readVaultHeader(blob)), kBadFormat);
  // The passphrase and the phrase are the right ones, so the header alone causes the refusal. The
  // key of 32 "k" bytes below is wrong on purpose: "bad-format" instead of "wrong-key" shows that
  // the header is checked first.
  EXPECT_EQ(codeOf(openWithPassphrase(blob, kFixturePassphrase)), kBadFormat);
  EXPECT_EQ(codeOf(openWithRecoveryPhrase(blob, kFixturePhrase)), kBadFormat);
  EXPECT_EQ(codeOf(openWithDataKey(blob, std::string(32, 'k'))), kBadFormat);
}

// Sound Base64 for n bytes, so a row that uses it is wrong only in its length.
std::string b64(size_t n) { return base64Encode(std::string(n, 'x')); }

// Lengths are tried on either side of the valid one. An IV has 12 bytes; a wrapped key has 48, the
// 32 of the key plus a 16-byte tag, so 47 and 49 fail. The URL-alphabet IV has 16 characters and
// would decode to 12 bytes, so only its alphabet is wrong. Iterations must be a whole number from
// 1 to kMaxVaultIterations. The low 32 bits of 1 << 40 are zero, so the bound has to be checked
// before the value is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenHeaders,
    ::testing::Values(HeaderCase{"notAnObject", [](Json& h) { h = Json::array(); }},
                      HeaderCase{"noWrapped", [](Json& h) { h.erase("wrapped"); }},
                      HeaderCase{"noIv", [](Json& h) { h.erase("iv"); }},
                      HeaderCase{"ivElevenBytes", [](Json& h) { h["iv"] = b64(11); }},
                      HeaderCase{"ivThirteenBytes", [](Json& h) { h["iv"] = b64(13); }},
                      HeaderCase{"ivUrlBase64", [](Json& h) { h["iv"] = "____________++++"; }},
                      HeaderCase{"ivWithNewline", [](Json& h) { h["iv"] = h["iv"].get<std::string>() + "\n"; }},
                      HeaderCase{"ivNumber", [](Json& h) { h["iv"] = 12; }},
                      HeaderCase{"wrappedKeyShort", [](Json& h) { h["wrapped"]["byPassphrase"]["ct"] = b64(47); }},
                      HeaderCase{"wrappedKeyLong", [](Json& h) { h["wrapped"]["byRecovery"]["ct"] = b64(49); }},
                      HeaderCase{"wrapIvShort", [](Json& h) { h["wrapped"]["byRecovery"]["iv"] = b64(8); }},
                      HeaderCase{"entropyWrapLong", [](Json& h) { h["wrapped"]["recoveryEntropy"]["ct"] = b64(48); }},
                      HeaderCase{"entropyMissing", [](Json& h) { h["wrapped"].erase("recoveryEntropy"); }},
                      HeaderCase{"recoverySaltNotBase64", [](Json& h) { h["wrapped"]["recoverySalt"] = "sal*"; }},
                      HeaderCase{"recoverySaltEmpty", [](Json& h) { h["wrapped"]["recoverySalt"] = ""; }},
                      HeaderCase{"saltNotBase64", [](Json& h) { h["wrapped"]["kdf"]["salt"] = "a b c d"; }},
                      HeaderCase{"otherKdf", [](Json& h) { h["wrapped"]["kdf"]["name"] = "scrypt"; }},
                      HeaderCase{"iterationsText", [](Json& h) { h["wrapped"]["kdf"]["iterations"] = "600000"; }},
                      HeaderCase{"iterationsFraction", [](Json& h) { h["wrapped"]["kdf"]["iterations"] = 600000.5; }},
                      HeaderCase{"iterationsNegative", [](Json& h) { h["wrapped"]["kdf"]["iterations"] = -600000; }},
                      HeaderCase{"iterationsZero", [](Json& h) { h["wrapped"]["kdf"]["iterations"] = 0; }},
                      HeaderCase{"iterationsAboveBound",
                                 [](Json& h) { h["wrapped"]["kdf"]["iterations"] = kMaxVaultIterations + 1; }},
                      HeaderCase{"iterationsHuge",
                                 [](Json& h) { h["wrapped"]["kdf"]["iterations"] = uint64_t(1) << 40; }}),
    [](const auto& info) { return info.param.name; });

TEST(Vault, TruncatedAndForeignBlobsAreBadFormat) {
  std::string blob = fixtureBlob();
  uint32_t h = readUint32(std::string_view(blob).substr(4));
  // The length is big-endian, so byte 7 is its lowest. One more makes the header take in the first
  // payload byte after its closing brace, which is no longer valid JSON.
  std::string longer = blob;
  longer[7] = char(uint8_t(longer[7]) + 1);
  // The explicit size keeps the zero bytes of the length. The 16 bytes at the end leave room for a
  // tag, so the header text is the only fault.
  std::string notJson = "CRV1" + std::string("\0\0\0\x03", 4) + "{x}" + std::string(16, 't');
  // The cuts fall just short of each boundary: 7 bytes of the 8 before the header, half the
  // header, and 15 bytes of payload where the tag alone needs 16.
  for (const auto& [name, bad] : std::vector<std::pair<std::string, std::string>>{
           {"empty", ""},
           {"sevenBytes", blob.substr(0, 7)},
           {"onlyLength", blob.substr(0, 8)},
           {"cutInHeader", blob.substr(0, 8 + h / 2)},
           {"cutBeforeTag", blob.substr(0, 8 + h + 15)},
           {"otherMagic", "CRV2" + blob.substr(4)},
           {"lowerMagic", "crv1" + blob.substr(4)},
           {"headerLengthPastEnd", blob.substr(0, 4) + std::string("\xff\xff\xff\xff", 4) + blob.substr(8)},
           {"headerSwallowsJsonEnd", longer},
           {"headerNotJson", notJson},
       }) {
    EXPECT_EQ(codeOf(readVaultHeader(bad)), kBadFormat) << name;
    // The right passphrase is given, so the refusal can only come from the shape of the blob.
    EXPECT_EQ(codeOf(openWithPassphrase(bad, kFixturePassphrase)), kBadFormat) << name;
  }
  // Cut inside the payload: the header still reads, the tag does not verify.
  EXPECT_EQ(codeOf(openWithPassphrase(blob.substr(0, blob.size() - 1), kFixturePassphrase)), kWrongKey);
}

}  // namespace
}  // namespace corvena::sync
