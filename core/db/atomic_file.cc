/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target. The
 * overloads for bytes and for an image wrap their input as a producer and end in the last
 * overload, which does the file work. Its order matters: write, flush, close, rename, then flush
 * the folder, so that the rename comes only after the data has been flushed.
 */
#include "core/db/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvena {
namespace {

Error osError(const std::string& what, const std::string& path, int err) {
  return Err(what + " " + path + ": " + std::strerror(err));
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes everything or fails with errno set.
bool writeAll(int fd, std::string_view bytes, const WriteSome& writeSome) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // A write may take fewer bytes than asked: with 10 left and 4 written, the loop goes on from the
  // fifth byte with 6 left.
  while (left > 0) {
    ssize_t n = writeSome(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero bytes for a non-empty request could repeat for ever and need not set errno, so it is
    // reported as an I/O error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t writeToFile(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view bytes) {
  return writeFileAtomically(path, bytes, writeToFile);
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, const WriteSome& writeSome) {
  return writeFileAtomically(
      path, [bytes](const PutBytes& put) { return put(bytes); }, writeSome);
}

Status writeFileAtomically(const std::string& path, const DbImage& image) {
  return writeFileAtomically(
      path,
      [&image](const PutBytes& put) {
        Status status;
        image.forEachPiece([&](std::string_view piece) {
          // The callback has no way to stop the walk, so after the first error the remaining
          // pieces are skipped and that error is kept.
          if (status.ok()) status = put(piece);
        });
        return status;
      },
      writeToFile);
}

Status writeFileAtomically(const std::string& path, const ProduceBytes& produce) {
  return writeFileAtomically(path, produce, writeToFile);
}

Status writeFileAtomically(const std::string& path, const ProduceBytes& produce, const WriteSome& writeSome) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return osError("no se pudo crear", tmp, errno);

  auto fail = [&](const std::string& what) {
    // Saved first, since close and unlink may overwrite errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Status(osError(what, tmp, err));
  };
  const PutBytes put = [&](std::string_view bytes) -> Status {
    if (writeAll(fd, bytes, writeSome)) return Status::Ok();
    return osError("no se pudo escribir", tmp, errno);
  };
  if (Status produced = produce(put); !produced) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return produced;
  }
  if (::fsync(fd) != 0) return fail("no se pudo volcar a disco");
  int closed = ::close(fd);
  // Keeps fail from closing the descriptor a second time, when its number may already belong to
  // another file.
  fd = -1;
  if (closed != 0) return fail("no se pudo cerrar");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("no se pudo renombrar");

  // The rename is done; flushing the folder makes it survive a power cut. A folder that cannot
  // be opened or flushed does not undo the replacement.
  const std::string folder = folderOf(path);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

}  // namespace corvena
