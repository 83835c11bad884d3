/*
 * Writes payloads and reads them back to pin their layout: a four-byte length, a JSON summary of
 * that length, then the compressed image. One test sends a full summary and image through
 * buildPayload and readPayload. The table then feeds readPayload broken bytes and expects one of
 * two messages, depending on whether the summary or the image is at fault.
 */
#include "sync/payload.h"

#include <gtest/gtest.h>

#include "core/common/ids.h"
#include "sync/crypto.h"

namespace corvena::sync {
namespace {

// Builds by hand what buildPayload would not write. The length always matches the summary, so
// "{v:1}" gets length 5 and fails for its content, not its size.
std::string lengthPrefixed(const std::string& summary, const std::string& rest) {
  std::string out;
  appendUint32(out, uint32_t(summary.size()));
  return out + summary + rest;
}

TEST(Payload, RoundTripKeepsSummaryOrderAndImage) {
  Json summary = {{"v", 1},
                  {"schema", 12},
                  {"createdAt", "2026-01-05T10:30:00.000Z"},
                  {"device", "Dispositivo"},
                  {"wallets", 2},
                  {"transactions", 7},
                  {"value", nullptr}};
  // 4315 bytes: the run of 4000 zeros shrinks well, which the size check below relies on, while
  // the 300 random bytes bring in arbitrary values.
  std::string image = "SQLite format 3" + std::string(4000, '\0') + randomBytes(300);
  std::string bytes = buildPayload(summary, image);
  auto read = readPayload(bytes);
  ASSERT_TRUE(read.ok()) << read.message();
  // Equal text means the same members in the same order, the null included.
  EXPECT_EQ(read->summary.dump(), summary.dump());
  EXPECT_EQ(read->image, image);
  EXPECT_LT(bytes.size(), image.size()) << "the image travels compressed";
}

struct BrokenPayload {
  const char* name;
  std::string bytes;
  const char* message;
};

class BrokenPayloads : public ::testing::TestWithParam<BrokenPayload> {};

TEST_P(BrokenPayloads, FailWithTheirMessage) {
  auto read = readPayload(GetParam().bytes);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), GetParam().message);
}

// A sound payload for the rows to cut. Its first 4 + 5 bytes keep the length and only part of the
// summary it announces.
const std::string kGood = buildPayload(Json{{"v", 1}}, "imagen");

// The summary is judged before the image: a sound summary with nothing after it is damaged, not
// badly formed. The version must be the number 1, so 2, "1" and a missing one are refused. The
// 100000 nested brackets balance, so only their depth is wrong, and they must end in an error
// rather than exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPayloads,
    ::testing::Values(BrokenPayload{"empty", "", kPayloadBadFormat},
                      BrokenPayload{"threeBytes", std::string(3, '\0'), kPayloadBadFormat},
                      BrokenPayload{"summaryPastTheEnd", kGood.substr(0, 4 + 5), kPayloadBadFormat},
                      BrokenPayload{"summaryNotJson", lengthPrefixed("{v:1}", ""), kPayloadBadFormat},
                      BrokenPayload{"summaryNotAnObject", lengthPrefixed("[1]", ""), kPayloadBadFormat},
                      BrokenPayload{"newerVersion", buildPayload(Json{{"v", 2}}, "imagen"), kPayloadBadFormat},
                      BrokenPayload{"versionAsText", buildPayload(Json{{"v", "1"}}, "imagen"), kPayloadBadFormat},
                      BrokenPayload{"noVersion", buildPayload(Json{{"schema", 12}}, "imagen"), kPayloadBadFormat},
                      BrokenPayload{"deepSummary",
                                    lengthPrefixed(std::string(100000, '[') + std::string(100000, ']'), ""),
                                    kPayloadBadFormat},
                      BrokenPayload{"noImage", lengthPrefixed("{\"v\":1}", ""), kPayloadDamaged},
                      BrokenPayload{"imageCut", kGood.substr(0, kGood.size() - 3), kPayloadDamaged},
                      BrokenPayload{"imageNotGzip", lengthPrefixed("{\"v\":1}", "SQLite format 3"), kPayloadDamaged}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvena::sync
