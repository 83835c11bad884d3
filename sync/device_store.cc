/*
 * Two stores of named texts behind one interface: one maps each name to a file in a folder, the
 * other keeps a map under a mutex. In both, a missing name is an ordinary outcome, giving an empty
 * optional when read and success when removed, so errors stand for real storage trouble.
 */
#include "sync/device_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/db/atomic_file.h"

namespace corvena::sync {
namespace {

class FolderTexts : public NamedTexts {
 public:
  explicit FolderTexts(std::string folder) : folder_(std::move(folder)) {}

  Result<std::optional<std::string>> get(const std::string& name) override {
    std::string path = folder_ + "/" + name;
    struct stat st {};
    // stat comes first because a stream that fails to open doesn't tell an absent file from an
    // unreadable one; ENOENT alone means absent.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::optional<std::string>();
      return Err("no se pudo leer " + path + ": " + std::strerror(errno));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err("no se pudo leer " + path);
    std::stringstream text;
    text << in.rdbuf();
    return std::optional<std::string>(text.str());
  }

  // The mkdir result is ignored since the folder may already exist. It creates one level, so the
  // parent must be there.
  Status set(const std::string& name, const std::string& value) override {
    ::mkdir(folder_.c_str(), 0777);
    return writeFileAtomically(folder_ + "/" + name, value);
  }

  Status remove(const std::string& name) override {
    std::string path = folder_ + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Err("no se pudo borrar " + path + ": " + std::strerror(errno));
    return Status::Ok();
  }

 private:
  std::string folder_;
};

}  // namespace

std::shared_ptr<NamedTexts> folderTexts(std::string folder) { return std::make_shared<FolderTexts>(std::move(folder)); }

Result<std::optional<std::string>> MemoryTexts::get(const std::string& name) {
  std::lock_guard lock(m_);
  auto it = items_.find(name);
  if (it == items_.end()) return std::optional<std::string>();
  // Copies the text while the lock is held, so later changes can't affect the caller.
  return std::optional<std::string>(it->second);
}

Status MemoryTexts::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(m_);
  items_[name] = value;
  return Status::Ok();
}

Status MemoryTexts::remove(const std::string& name) {
  std::lock_guard lock(m_);
  items_.erase(name);
  return Status::Ok();
}

}  // namespace corvena::sync
