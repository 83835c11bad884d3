#include "host/db_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <mutex>

#include "core/common/ids.h"
#include "core/db/atomic_file.h"
#include "core/db/file_store.h"

namespace corvena::host {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

std::string cipherError() {
  unsigned long code = ERR_get_error();
  char text[256] = "error del cifrado AES-256-GCM";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

struct Ctx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(p); }
};

auto* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
auto* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A copy stays in the folder and never takes the name of a file being written: "<file>.tmp" is
// where a save puts the new image before renaming it over the file, and "<copy>.tmp" where a
// copy is written.
bool validSuffix(const std::string& suffix) {
  return !suffix.empty() && suffix.find('/') == std::string::npos && suffix.find('\\') == std::string::npos &&
         suffix.find("..") == std::string::npos && suffix.find('\0') == std::string::npos && suffix != "tmp" &&
         !suffix.ends_with(".tmp");
}

}  // namespace

KeyProvider databaseKey(std::shared_ptr<SecretStore> store) {
  struct Cache {
    std::mutex mutex;
    std::optional<std::string> key;
  };
  auto cache = std::make_shared<Cache>();
  return [store = std::move(store), cache]() -> Result<std::string> {
    std::lock_guard lock(cache->mutex);
    if (cache->key) return *cache->key;
    auto stored = store->get(kDbKeyService, kDbKeyAccount);
    if (!stored) return stored.error();
    if (stored->has_value() && (*stored)->size() == kKeySize) {
      cache->key = **stored;
      return *cache->key;
    }
    std::string fresh = randomBytes(kKeySize);
    if (auto put = store->set(kDbKeyService, kDbKeyAccount, fresh); !put) return put.error();
    cache->key = fresh;
    return fresh;
  };
}

Result<std::string> sealImage(std::string_view key, std::string_view image) {
  if (key.size() != kKeySize) return Err("la clave de la base no tiene 32 bytes");
  std::string out = randomBytes(kNonceSize);
  out.resize(kNonceSize + image.size() + kTagSize);
  Ctx ctx;
  int n = 0, tail = 0;
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, bytesOf(key), bytesOf(out)) != 1 ||
      EVP_EncryptUpdate(ctx.p, bytesOf(out) + kNonceSize, &n, bytesOf(image), static_cast<int>(image.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, bytesOf(out) + kNonceSize + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytesOf(out) + kNonceSize + image.size()) != 1)
    return Err(cipherError());
  return out;
}

Result<std::string> openImage(std::string_view key, std::string_view file) {
  if (file.size() <= kNonceSize) return Err(kTruncated);
  if (file.size() < kNonceSize + kTagSize || key.size() != kKeySize) return Err(kUndecryptable);
  std::string_view nonce = file.substr(0, kNonceSize);
  std::string_view body = file.substr(kNonceSize, file.size() - kNonceSize - kTagSize);
  std::string tag(file.substr(file.size() - kTagSize));
  std::string image(body.size(), '\0');
  Ctx ctx;
  int n = 0, tail = 0;
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.p, bytesOf(image), &n, bytesOf(body), static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytesOf(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx.p, bytesOf(image) + n, &tail) == 1;
  ERR_clear_error();
  if (!ok) return Err(kUndecryptable);
  return image;
}

EncryptedDbFile::EncryptedDbFile(std::string folder, KeyProvider key) : folder_(std::move(folder)), key_(std::move(key)) {}

Result<std::string> EncryptedDbFile::load() {
  if (auto made = ensureFolder(folder_); !made) return made.error();
  auto bytes = readWholeFile(path());
  if (!bytes) return bytes.error();
  if (!bytes->has_value()) return std::string();
  if ((*bytes)->size() <= kNonceSize) return Err(kTruncated);
  auto key = key_();
  if (!key) return key.error();
  return openImage(*key, **bytes);
}

Status EncryptedDbFile::save(std::string_view image) {
  auto key = key_();
  if (!key) return key.error();
  auto sealed = sealImage(*key, image);
  if (!sealed) return sealed.error();
  if (auto made = ensureFolder(folder_); !made) return made;
  return writeFileAtomically(path(), *sealed);
}

Status EncryptedDbFile::saveRequest(const SaveBody& body) {
  if (!std::holds_alternative<std::string>(body)) return Err(kNotBinary);
  return save(std::get<std::string>(body));
}

Result<std::optional<std::string>> EncryptedDbFile::backup(const std::string& suffix) {
  if (!validSuffix(suffix)) return Err("nombre de copia no válido: " + suffix);
  if (auto made = ensureFolder(folder_); !made) return made.error();
  auto current = readWholeFile(path());
  if (!current) return current.error();
  if (!current->has_value()) return std::optional<std::string>();
  std::string copy = path() + "." + suffix;
  if (auto written = writeFileAtomically(copy, **current); !written) return written.error();
  return std::optional<std::string>(copy);
}

}  // namespace corvena::host
