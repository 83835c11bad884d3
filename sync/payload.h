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

// Level 1: on a 50,000-transaction history (11.6 MB image) it compresses in about 90 ms to
// 3.55 MB, where level 6 takes about 490 ms for 3.05 MB and level 9 2.7 s for 3.03 MB; only
// level 1 keeps sealing within a quarter of a second, and the larger copy is far from 25 MiB.
inline constexpr int kPayloadGzipLevel = 1;

struct Payload {
  Json summary;
  std::string image;
};

std::string buildPayload(const Json& summary, std::string_view image);
// Fails with kPayloadBadFormat (short, summary past the end, not JSON, `v` not 1) or
// kPayloadDamaged (the image's gzip stream is broken).
Result<Payload> readPayload(std::string_view bytes);

}  // namespace corvena::sync
