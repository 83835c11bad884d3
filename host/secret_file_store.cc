// The file backend of the secret store: one JSON object {service: {account: base64 bytes}} in a
// file created with mode 0600 and replaced atomically on every change. A file that other users
// may read or write (a careless chmod, a copy made with another mask) is refused, never used or
// quietly repaired: it holds the database key, which may have been read already, and the person
// is told which file it is and the command that fixes it.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/common/json.h"
#include "core/db/atomic_file.h"
#include "core/db/file_store.h"
#include "host/secret_store.h"

namespace corvena::host {
namespace {

std::string encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Every file store of the process shares one lock, so two stores on the same path cannot lose
// each other's changes.
std::mutex g_file_mutex;

class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::string path) : path_(std::move(path)) {}
  std::string kind() const override { return "file"; }

  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
    std::lock_guard lock(g_file_mutex);
    auto all = read();
    if (!all) return all.error();
    auto s = all->find(service);
    if (s == all->end() || !s->is_object()) return std::optional<std::string>();
    auto a = s->find(account);
    if (a == s->end()) return std::optional<std::string>();
    std::optional<std::string> bytes = a->is_string() ? decode(a->get<std::string>()) : std::nullopt;
    if (!bytes)
      return Err("el almacén de secretos " + path_ + " tiene un valor ilegible en " + service + "/" + account);
    return bytes;
  }

  Status set(const std::string& service, const std::string& account, const std::string& value) override {
    std::lock_guard lock(g_file_mutex);
    auto all = read();
    if (!all) return all.error();
    if (!(*all)[service].is_object()) (*all)[service] = Json::object();
    (*all)[service][account] = encode(value);
    return write(*all);
  }

  Status create(const std::string& service, const std::string& account, const std::string& value) override {
    std::lock_guard lock(g_file_mutex);
    auto all = read();
    if (!all) return all.error();
    if (!(*all)[service].is_object()) (*all)[service] = Json::object();
    if ((*all)[service].contains(account))
      return Err("el almacén de secretos " + path_ + " ya tiene «" + account + "» de " + service +
                 " y no se sustituye");
    (*all)[service][account] = encode(value);
    return write(*all);
  }

  Status remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(g_file_mutex);
    auto all = read();
    if (!all) return all.error();
    auto s = all->find(service);
    if (s == all->end() || !s->is_object() || !s->contains(account)) return Status::Ok();
    s->erase(account);
    if (s->empty()) all->erase(service);
    return write(*all);
  }

 private:
  // A missing file is an empty store; a file that cannot be read or parsed is an error, never
  // taken for an empty store.
  Result<Json> read() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
      return Err("el almacén de secretos " + path_ + " lo pueden leer o cambiar otros usuarios (permisos " + mode +
                 "): guarda la clave de la base y no se usa así. Ejecuta «chmod 600 " + path_ +
                 "» y vuelve a abrir Corvena");
    }
    auto bytes = readWholeFile(path_);
    if (!bytes) return bytes.error();
    if (!bytes->has_value()) return Json::object();
    Json parsed = Json::parse(**bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      return Err("el almacén de secretos " + path_ + " no es un objeto JSON legible");
    return parsed;
  }

  Status write(const Json& all) const {
    auto slash = path_.find_last_of('/');
    if (slash != std::string::npos)
      if (auto made = ensureFolder(path_.substr(0, slash)); !made) return made;
    // A stale temporary file would keep its own mode through the rename; start from a fresh
    // one, which the atomic writer creates with 0600.
    ::unlink((path_ + ".tmp").c_str());
    return writeFileAtomically(path_, all.dump(2));
  }

  std::string path_;
};

}  // namespace

std::shared_ptr<SecretStore> fileSecretStore(std::string path) {
  return std::make_shared<FileSecretStore>(std::move(path));
}

}  // namespace corvena::host
