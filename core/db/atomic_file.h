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

namespace corvena {

// Writes up to `size` bytes to `fd`; same contract as POSIX write(2) (bytes written, or -1
// with errno set). Tests pass one that fails part-way.
using WriteSome = std::function<ssize_t(int fd, const void* data, size_t size)>;

// Replaces the file at `path` by `bytes`. The error text names the step and carries the
// operating system's description, e.g. "no se pudo escribir /x/corvena.db.tmp: No space left
// on device".
Status writeFileAtomically(const std::string& path, std::string_view bytes);
Status writeFileAtomically(const std::string& path, std::string_view bytes, const WriteSome& writeSome);

}  // namespace corvena
