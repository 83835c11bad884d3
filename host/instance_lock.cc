/*
 * Takes a non-blocking flock on a file in the data folder and ties it to the object's descriptor.
 */
#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/db/file_store.h"

namespace corvena::host {

// A moved-from lock holds -1, so only the final owner closes the descriptor.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InstanceLock> InstanceLock::acquire(const std::string& dataDir) {
  if (Status made = ensureFolder(dataDir); !made.ok()) return made.error();
  const std::string path = dataDir + "/corvena.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err("No se puede abrir " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno and hide the reason.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return Err("Corvena ya está abierto con la carpeta de datos " + dataDir +
                 "; ciérralo antes de abrir otra instancia.");
    }
    return Err("No se puede bloquear " + path + ": " + std::strerror(err));
  }
  return InstanceLock(fd);
}

}  // namespace corvena::host
