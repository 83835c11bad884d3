// The byte store: where the serialised database lives between runs. The database layer only
// asks it for the stored bytes, hands it new bytes and asks it for named backup copies; it never
// touches a file itself. Implementations: in memory (tests), plain file, encrypted file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/result.h"

namespace corvena {

class ByteStore {
 public:
  virtual ~ByteStore() = default;

  // Text used only in log lines.
  virtual std::string name() const = 0;
  // The stored database bytes, nothing when the store is empty, or an error when stored bytes
  // exist but cannot be read. Called once, during initDb.
  virtual Result<std::optional<std::string>> load() = 0;
  // Takes a complete serialised database and returns at once; writing happens in the
  // background and only the newest pending image is kept.
  virtual void save(std::string bytes) = 0;
  // Keeps a copy of the currently stored bytes under a name built from `suffix`; the text names
  // the copy, nothing when there was nothing to copy.
  virtual Result<std::optional<std::string>> backup(const std::string& suffix) = 0;
  // Blocks until every image handed to save has been written (or failed). For tests.
  virtual void flush() {}
  // The quit path: waits for the write in flight and writes now, on the caller's thread, an image
  // whose background write failed. Ok when every image handed to save is stored.
  virtual Status drain() {
    flush();
    return Status::Ok();
  }
  // The error of the last background write when it failed and nothing has been written since:
  // the newest changes are not in the store. Nothing otherwise (and for stores that cannot fail).
  virtual std::optional<Error> saveFailure() const { return std::nullopt; }
};

// A store that keeps everything in memory; counts saves for tests.
class MemoryByteStore : public ByteStore {
 public:
  explicit MemoryByteStore(std::optional<std::string> initial = std::nullopt);
  std::string name() const override { return "memoria"; }
  Result<std::optional<std::string>> load() override;
  void save(std::string bytes) override;
  Result<std::optional<std::string>> backup(const std::string& suffix) override;

  int saveCount() const { return saves_; }
  const std::optional<std::string>& bytes() const { return bytes_; }
  const std::vector<std::pair<std::string, std::string>>& backups() const { return backups_; }
  // When set, backup() fails with this text.
  void failBackups(std::optional<std::string> message) { backup_failure_ = std::move(message); }

 private:
  std::optional<std::string> bytes_;
  std::vector<std::pair<std::string, std::string>> backups_;
  std::optional<std::string> backup_failure_;
  int saves_ = 0;
};

}  // namespace corvena
