/*
 * Keeps the image in one file. Saves are queued on writer_, whose callback creates the folder and
 * replaces the file, while load() reads the path directly without waiting for the queue. backup()
 * flushes the queue first, then reads the file and writes the copy itself. Reads tell a missing
 * file (an empty optional) from an unreadable one (an error), so start-up never takes an
 * unreadable database for a new one.
 */
#include "core/db/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/common/log.h"
#include "core/db/atomic_file.h"

namespace corvena {

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err("no se pudo abrir " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // A folder can be opened read-only, so whatever is not a regular file is turned away here as
  // EISDIR. The error is kept in err because close() may change errno.
  int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EISDIR);
  if (err != 0) {
    ::close(fd);
    return Err("no se pudo leer " + path + ": " + std::strerror(err));
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return Err("no se pudo leer " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Status ensureFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err("no se pudo crear la carpeta " + dir + ": " + ec.message());
  return Status::Ok();
}

// The callback reads dir_ and path_ through `this`, so both are declared before writer_ and
// outlive it.
FileByteStore::FileByteStore(std::string dir)
    : dir_(std::move(dir)),
      path_(dir_ + "/" + kPlainDbFileName),
      writer_(
          [this](const DbImage& image) -> Status {
            if (auto made = ensureFolder(dir_); !made) return made;
            return writeFileAtomically(path_, image);
          },
          [](const Error& error) { logError("[db] no se pudo guardar en este equipo: " + error.message); }) {}

FileByteStore::~FileByteStore() { writer_.flush(); }

Result<std::optional<std::string>> FileByteStore::load() { return readWholeFile(path_); }

void FileByteStore::save(std::string bytes) { writer_.submit(std::move(bytes)); }

void FileByteStore::saveImage(DbImage image) { writer_.submit(std::move(image)); }

void FileByteStore::flush() { writer_.flush(); }

Status FileByteStore::drain() { return writer_.drain(); }

Result<std::optional<std::string>> FileByteStore::backup(const std::string& suffix) {
  // The suffix becomes part of a file name: separators or ".." could lead elsewhere, and a NUL
  // would cut the name short as a C string.
  if (suffix.empty() || suffix.find('/') != std::string::npos || suffix.find('\\') != std::string::npos ||
      suffix.find("..") != std::string::npos || suffix.find('\0') != std::string::npos) {
    return Err("nombre de copia no válido: " + suffix);
  }
  writer_.flush();
  auto current = readWholeFile(path_);
  if (!current) return current.error();
  if (!current->has_value()) return std::optional<std::string>();
  const std::string copy = path_ + "." + suffix;
  if (auto written = writeFileAtomically(copy, **current); !written) return written.error();
  return std::optional<std::string>(copy);
}

}  // namespace corvena
