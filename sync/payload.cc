/*
 * Packs a summary and a database image into one byte string and takes it apart again, checking the
 * length and the summary before decompressing the image.
 */
#include "sync/payload.h"

#include "core/common/json_check.h"
#include "sync/crypto.h"

namespace corvena::sync {

std::string buildPayload(const Json& summary, std::string_view image) {
  std::string text = summary.dump();
  std::string out;
  appendUint32(out, uint32_t(text.size()));
  out += text;
  out += gzipCompress(image, kPayloadGzipLevel);
  return out;
}

Result<Payload> readPayload(std::string_view bytes) {
  if (bytes.size() < 4) return Err(kPayloadBadFormat);
  // Held in 64 bits so that 4 + s cannot wrap for a huge prefix. With 10 bytes in all, s = 7 is
  // refused because 11 > 10.
  const uint64_t s = readUint32(bytes);
  if (4 + s > bytes.size()) return Err(kPayloadBadFormat);
  std::string text(bytes.substr(4, size_t(s)));
  if (checkJson(text) != JsonCheck::kValid) return Err(kPayloadBadFormat);
  Json summary = Json::parse(text, nullptr, false);
  if (!summary.is_object() || !summary.contains("v") || !summary["v"].is_number_integer() || summary["v"] != 1)
    return Err(kPayloadBadFormat);
  auto image = gzipDecompress(bytes.substr(4 + size_t(s)));
  if (!image) return Err(kPayloadDamaged);
  return Payload{std::move(summary), std::move(*image)};
}

}  // namespace corvena::sync
