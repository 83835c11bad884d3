// One Corvena per data folder: an exclusive flock on "<data dir>/corvena.lock", held for the
// life of the process (the kernel drops it when the process ends, however it ends).
#pragma once

#include <string>

#include "core/common/result.h"

namespace corvena::host {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;

  // Takes the lock of the folder (creating the folder when missing); fails with a Spanish text
  // when another process holds it.
  static Result<InstanceLock> acquire(const std::string& dataDir);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvena::host
