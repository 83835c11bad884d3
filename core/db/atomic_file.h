// Whole-file replacement that never leaves a half-written file under the real name: the bytes
// go to "<path>.tmp", are flushed to disk, and the temporary file is renamed over the path
// (an atomic replacement on one volume), then the folder entry is flushed too. On any failure
// the temporary file is removed and the previous file at `path` is left exactly as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/result.h"
#include "core/db/db_image.h"

namespace corvena {

// Writes up to `size` bytes to `fd`; same contract as POSIX write(2) (bytes written, or -1
// with errno set). Tests pass one that fails part-way.
using WriteSome = std::function<ssize_t(int fd, const void* data, size_t size)>;

// Replaces the file at `path` by `bytes`. The error text names the step and carries the
// operating system's description, e.g. "no se pudo escribir /x/corvena.db.tmp: No space left
// on device".
Status writeFileAtomically(const std::string& path, std::string_view bytes);
Status writeFileAtomically(const std::string& path, std::string_view bytes, const WriteSome& writeSome);
// The image's pieces, one after another, without joining them.
Status writeFileAtomically(const std::string& path, const DbImage& image);

// The general form: `produce` hands the file's bytes in order to the `put` it is given, and
// answers the first error of put (a failed write) or its own; any error leaves the previous file.
using PutBytes = std::function<Status(std::string_view bytes)>;
using ProduceBytes = std::function<Status(const PutBytes& put)>;
Status writeFileAtomically(const std::string& path, const ProduceBytes& produce);
Status writeFileAtomically(const std::string& path, const ProduceBytes& produce, const WriteSome& writeSome);

}  // namespace corvena
