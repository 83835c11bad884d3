// The snapshot payload a vault seals: a length-prefixed JSON summary (what the copy holds, for
// the conflict dialog and schema checks) followed by the gzip of a database image. Builds and
// reads the bytes only; the summary's content is the caller's (snapshot.h fills it).
#pragma once

#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"

namespace corvena::sync {

inline constexpr const char* kPayloadBadFormat = "La copia de la nube no tiene un formato válido";
inline constexpr const char* kPayloadDamaged = "La copia de la nube está dañada";

// Level 6 (zlib's default): within the sealing time budget on a large history while compressing
// close to the best level; level 9 costs much more time for a few per cent.
inline constexpr int kPayloadGzipLevel = 6;

struct Payload {
  Json summary;
  std::string image;
};

std::string buildPayload(const Json& summary, std::string_view image);
// Fails with kPayloadBadFormat (short, summary past the end, not JSON, `v` not 1) or
// kPayloadDamaged (the image's gzip stream is broken).
Result<Payload> readPayload(std::string_view bytes);

}  // namespace corvena::sync
