/*
 * Finds or creates the key of a data folder's database and uses it to seal the image on disk and
 * open it again. The key search depends on whether a database already exists: if so the key is
 * only read, otherwise a new one may be made and its place recorded. databaseKey wraps that search
 * in a cache shared under a mutex, and EncryptedDbFile calls the resulting provider when it loads
 * or saves. Saves stream nonce, ciphertext and tag into an atomic file write, while loads read the
 * whole file and hand it to openImage.
 */
#include "host/db_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <filesystem>
#include <mutex>

#include "core/common/ids.h"
#include "core/common/settings.h"
#include "core/db/atomic_file.h"
#include "core/db/file_store.h"

namespace corvena::host {
namespace {

// These sizes fix the file layout. A 100-byte image is stored as 128 bytes: 0–11 nonce, 12–111
// ciphertext, 112–127 tag. Changing one makes existing files unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

// Reports the oldest error in OpenSSL's per-thread queue, or the general text when the queue is
// empty. The rest is cleared so that it is not blamed on a later, unrelated failure.
std::string cipherError() {
  unsigned long code = ERR_get_error();
  char text[256] = "error del cifrado AES-256-GCM";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Frees the context on every return path. Allocation can fail, so users test p before the first
// call; freeing a null context is harmless. Keep it a local that is not copied, since two copies
// would free the same context.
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
  // "antes-v2" passes and "a/b", ".." and "x.tmp" do not. A NUL is refused because the system
  // would cut the path there and use a different name.
  return !suffix.empty() && suffix.find('/') == std::string::npos && suffix.find('\\') == std::string::npos &&
         suffix.find("..") == std::string::npos && suffix.find('\0') == std::string::npos && suffix != "tmp" &&
         !suffix.ends_with(".tmp");
}

}  // namespace

std::string databaseKeyAccount(const std::string& folder) {
  // Different spellings of one folder must give the same account, or its key would not be found
  // again: "/data/x/" and "/data/x" both become "/data/x". The root "/" keeps its slash.
  auto canonical = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // weakly_canonical also accepts a folder that does not exist yet, resolving the part that
    // does. If it fails, the path is used with only its trailing slashes removed.
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : c.string();
  };
  const std::string path = canonical(folder);
  if (path == canonical(defaultDataDir())) return kDbKeyAccount;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(path.data(), path.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string account = std::string(kDbKeyAccount) + "-";
  // Eight digest bytes give 16 digits, high half first: the byte 0xA7 appends "a" and then "7".
  for (unsigned int i = 0; i < 8; ++i) account += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return account;
}

namespace {

struct KeyPlace {
  bool file = false;  // the folder's secrets file, else the keyring
  std::string account;
};

std::string placePath(const std::string& folder) { return folder + "/" + kKeyPlaceFileName; }

// Keeps three outcomes apart: no record (empty), a valid record, and an unreadable or malformed
// one (an error). A damaged record must not count as absent, because the search would then fall
// back to a default account that may hold another key.
Result<std::optional<KeyPlace>> readPlace(const std::string& folder) {
  auto bytes = readWholeFile(placePath(folder));
  if (!bytes) return bytes.error();
  if (!bytes->has_value()) return std::optional<KeyPlace>();
  // With exceptions turned off, bad JSON comes back as a discarded value. The object test has to
  // precede value(), which throws on any other type.
  Json record = Json::parse(**bytes, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.value("cuenta", Json()).is_string() ||
      !record.value("almacen", Json()).is_string() ||
      (record["almacen"] != "llavero" && record["almacen"] != "fichero"))
    return Err(placePath(folder) + " no dice dónde está la clave de la base: déjalo como estaba o bórralo");
  return std::optional<KeyPlace>(KeyPlace{record["almacen"] == "fichero", record["cuenta"].get<std::string>()});
}

// The folder may not exist yet, so it is made first. The atomic write keeps an interruption from
// leaving half a record, which readPlace would refuse.
Status writePlace(const std::string& folder, const KeyPlace& place) {
  if (auto made = ensureFolder(folder); !made) return made;
  Json record = {{"almacen", place.file ? "fichero" : "llavero"}, {"cuenta", place.account}};
  return writeFileAtomically(placePath(folder), record.dump(2) + "\n");
}

// Whether the folder holds a database; a file whose state cannot be read is an error.
Result<bool> databaseExists(const std::string& folder) {
  std::error_code ec;
  auto state = std::filesystem::status(folder + "/" + kDbFileName, ec);
  // Only "no such file" counts as having no database. If a permission error did too, find() would
  // take the folder for a new one and could make a new key.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Err("no se pudo consultar " + folder + "/" + kDbFileName + ": " + ec.message());
  return std::filesystem::exists(state);
}

std::string storeName(bool file) {
  return file ? "el almacén de secretos " + std::string(kSecretsFileName) + " de la carpeta de datos"
              : std::string("el llavero (Secret Service)");
}

// The search for one folder's key. A record settles the place; without one the stores are tried in
// turn. make() is reached only when has_database_ is false, since a new key could not open an
// existing file.
class KeyFinder {
 public:
  KeyFinder(std::string folder, KeyStores stores) : folder_(std::move(folder)), stores_(std::move(stores)) {}

  Result<std::string> find() {
    auto exists = databaseExists(folder_);
    if (!exists) return exists.error();
    // Set before the other steps because they read it to choose between an error and a new key,
    // and to word their messages. It is taken again on each find().
    has_database_ = *exists;
    auto place = readPlace(folder_);
    if (!place) return place.error();
    if (*place) return fromPlace(**place);
    // No record: a folder from before records were kept has its key under "db-key", in its own
    // secrets file when it was made without a Secret Service, else in the keyring.
    const std::string account = has_database_ ? kDbKeyAccount : databaseKeyAccount(folder_);
    for (bool file : {true, false}) {
      auto store = file ? stores_.file : stores_.keyring;
      if (!store) continue;
      auto got = read(store, file, account);
      // A read error ends the search instead of moving to the next store: the failing one may hold
      // the right key, and going on could end in making a second.
      if (!got) return got.error();
      // Without a database this is a key stored earlier but not yet used for a file; it is reused
      // and its place recorded.
      if (got->has_value()) return record(KeyPlace{file, account}, **got);
    }
    // The keyring is the preferred place; the secrets file is named only when there is no keyring.
    if (has_database_) return Err(missing(KeyPlace{!stores_.keyring, account}, false));
    return make(KeyPlace{!stores_.keyring, account});
  }

 private:
  // The record is binding: the other store is not tried, even when the recorded one is unavailable
  // or has no such item.
  Result<std::string> fromPlace(const KeyPlace& place) {
    auto store = place.file ? stores_.file : stores_.keyring;
    if (!store)
      return Err(std::string(kNoKeyring) + " y la clave de " + dbPath() + " está en el llavero (cuenta «" +
                 place.account + "»): abre la sesión con su llavero (gnome-keyring) y vuelve a abrir Corvena; " +
                 kNothingWritten);
    auto got = read(store, place.file, place.account);
    if (!got) return got.error();
    if (got->has_value()) return **got;
    if (has_database_) return Err(missing(place, true));
    // A record without a key or a database protects nothing, so a new key goes to the same place
    // and the record stays valid.
    return make(place);
  }

  // The key found, empty when there is no item; data of another length is an error.
  Result<std::optional<std::string>> read(const std::shared_ptr<SecretStore>& store, bool file,
                                          const std::string& account) {
    auto got = store->get(kDbKeyService, account);
    if (!got) return Err("no se pudo leer la clave de la base en " + storeName(file) + ": " + got.message());
    if (!got->has_value()) return std::optional<std::string>();
    // Keys are raw bytes, so one pasted as 64 hex characters counts as 64 and is refused. The item
    // is left alone because it may be a key in another form; the advice depends on whether a
    // database needs it.
    if ((*got)->size() != kKeySize)
      return Err(storeName(file) + " guarda en «" + account + "» de " + kDbKeyService + " " +
                 std::to_string((*got)->size()) + " bytes en lugar de una clave de 32: no se sustituye; " +
                 (has_database_ ? "vuelve a poner allí la clave de " + dbPath()
                                : "bórralo si no abre ninguna base y vuelve a abrir Corvena"));
    return got;
  }

  // Only builds the message. The cases run from specific to general: a keyring item, a file named
  // by the record, a file backend chosen by the setting, and finally a keyring that does not
  // answer.
  std::string missing(const KeyPlace& place, bool recorded) const {
    const std::string what = "falta «" + place.account + "» de " + kDbKeyService + ", que abre " + dbPath();
    if (!place.file)
      return std::string(kKeyAbsent) + ": " + what + ". Si el llavero es otro o se restauró, vuelve a poner allí " +
             "esa clave; " + kNothingWritten;
    if (recorded)
      return std::string(kKeyAbsent) + ": esta carpeta la guarda en " + secretsPath() + " y allí " + what +
             ". Vuelve a poner ese fichero como estaba; " + kNothingWritten;
    if (secretStoreKind() == "file")
      return std::string(kKeyAbsent) + " elegido (CORVENA_SECRET_STORE=file): " + what + " en " + secretsPath() +
             ". Si la clave está en el llavero del sistema, arranca sin ese ajuste; " + kNothingWritten;
    return std::string(kNoKeyring) + " y la clave de " + dbPath() + " no está en " + secretsPath() +
           ": abre la sesión con su llavero (gnome-keyring) y vuelve a abrir Corvena; " + kNothingWritten;
  }

  // A folder without a database: a new key, stored only where no item of the account exists.
  Result<std::string> make(const KeyPlace& place) {
    auto store = place.file ? stores_.file : stores_.keyring;
    std::string fresh = randomBytes(kKeySize);
    // The key is stored before it is returned, so a failure here leaves the caller without a key
    // and no database can be sealed with one that was never kept.
    if (auto put = store->create(kDbKeyService, place.account, fresh); !put)
      return Err("no se pudo guardar la clave nueva de la base en " + storeName(place.file) + ": " + put.message());
    return record(place, fresh);
  }

  Result<std::string> record(const KeyPlace& place, std::string key) {
    // A folder that already has a database is only read, so its missing record is not added.
    // Otherwise the record is read again first, so that one already present is not overwritten, as
    // when fromPlace() makes a new key.
    if (!has_database_) {
      auto known = readPlace(folder_);
      if (!known) return known.error();
      if (!*known)
        if (auto written = writePlace(folder_, place); !written) return written.error();
    }
    return key;
  }

  std::string dbPath() const { return folder_ + "/" + kDbFileName; }
  std::string secretsPath() const { return folder_ + "/" + kSecretsFileName; }

  static constexpr const char* kNothingWritten = "no se ha creado ni cambiado ninguna clave";
  std::string folder_;
  KeyStores stores_;
  bool has_database_ = false;
};

}  // namespace

KeyProvider databaseKey(std::string folder, KeyStores stores) {
  struct Cache {
    std::mutex mutex;
    std::optional<std::string> key;
  };
  // A KeyProvider can be copied, and the shared pointers make every copy use the same finder,
  // mutex and remembered key.
  auto cache = std::make_shared<Cache>();
  return [finder = std::make_shared<KeyFinder>(std::move(folder), std::move(stores)), cache]() -> Result<std::string> {
    // Held during the whole search, so two threads asking for the first time cannot both create a
    // key; the second waits and gets the cached one.
    std::lock_guard lock(cache->mutex);
    if (cache->key) return *cache->key;
    auto key = finder->find();
    // A failure is not remembered, so the next call searches again and can succeed, for instance
    // once the keyring has been unlocked.
    if (!key) return key.error();
    cache->key = *key;
    return *cache->key;
  };
}

KeyStores keyStoresFor(const std::string& folder) {
  KeyStores stores{nullptr, fileSecretStore(folder + "/" + kSecretsFileName)};
  // Returns before the process's store is requested, so choosing the file backend leaves the
  // keyring out altogether.
  if (secretStoreKind() == "file") return stores;
  auto chosen = secretStore();
  // The process's store may be of another kind; only a libsecret one counts as the keyring, and
  // otherwise the pointer stays null.
  if (chosen->kind() == "libsecret") stores.keyring = chosen;
  return stores;
}

namespace {

// OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter one would be
// read past its end.
Status checkKey(std::string_view key) {
  if (key.size() != kKeySize) return Err("la clave de la base no tiene 32 bytes");
  return Status::Ok();
}

// nonce ‖ ciphertext ‖ tag of the pieces joined, handed to put as made.
Status sealPieces(std::string_view key, const std::vector<std::string_view>& pieces, const PutBytes& put) {
  // Output goes to put before the whole image is encrypted, so after an error the bytes already
  // handed over are incomplete and must be dropped. sealImage discards its string, and the saves
  // go through writeFileAtomically.
  if (Status s = checkKey(key); !s) return s;
  // GCM loses its protection if a nonce repeats under the same key, so each seal draws a new one,
  // even for an unchanged image.
  std::string nonce = randomBytes(kNonceSize);
  Ctx ctx;
  // Cipher first, then nonce length, then key and nonce: the length has to be known when the nonce
  // is read.
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1)
    return Err(cipherError());
  if (Status s = put(nonce); !s) return s;
  // The counter mode's output does not depend on how the input is cut, so the pieces are
  // encrypted one after another into a buffer that is written whenever it fills: the file's bytes
  // are those of one pass over the joined image, in few writes.
  constexpr size_t kBuffer = 1024 * 1024;
  // The extra 16 bytes leave room for the tag behind the last data. An image of 1 MiB + 5 bytes
  // sends 1,048,576 bytes, restarts at 0, then sends 5 + 16 = 21.
  std::string out(kBuffer + kTagSize, '\0');
  size_t filled = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      // A full buffer is emptied at once, so there is room for at least one byte here and the loop
      // advances. The slice is at most 1 MiB, which fits the int OpenSSL takes.
      const std::string_view slice = piece.substr(0, kBuffer - filled);
      int n = 0;
      if (EVP_EncryptUpdate(ctx.p, bytesOf(out) + filled, &n, bytesOf(slice), static_cast<int>(slice.size())) != 1)
        return Err(cipherError());
      // GCM gives out as many bytes as it takes in, so filled can reach kBuffer but not pass it.
      filled += static_cast<size_t>(n);
      piece.remove_prefix(slice.size());
      if (filled == kBuffer) {
        if (Status s = put(std::string_view(out.data(), filled)); !s) return s;
        filled = 0;
      }
    }
  }
  int tail = 0;
  // The tag exists only after the final step, which adds no ciphertext in GCM.
  if (EVP_EncryptFinal_ex(ctx.p, bytesOf(out) + filled, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), bytesOf(out) + filled + tail) != 1)
    return Err(cipherError());
  // This last write happens even for an empty image, whose file is then 28 bytes.
  return put(std::string_view(out.data(), filled + static_cast<size_t>(tail) + kTagSize));
}

}  // namespace

Status sealImageTo(std::string_view key, const DbImage& image, const PutBytes& put) {
  std::vector<std::string_view> pieces;
  pieces.reserve(image.pieceCount());
  // The pieces are views into the image, not copies, so it must stay alive and unchanged until
  // sealing ends.
  image.forEachPiece([&pieces](std::string_view piece) { pieces.push_back(piece); });
  return sealPieces(key, pieces, put);
}

Result<std::string> sealImage(std::string_view key, std::string_view image) {
  std::string sealed;
  sealed.reserve(kNonceSize + image.size() + kTagSize);
  Status status = sealPieces(key, {image}, [&sealed](std::string_view bytes) {
    sealed.append(bytes);
    return Status::Ok();
  });
  if (!status) return status.error();
  return sealed;
}

Result<std::string> openImage(std::string_view key, std::string_view file) {
  // Up to 12 bytes is truncated, 13 to 27 cannot hold a tag and is undecryptable, and 28 is a
  // valid empty image.
  if (file.size() <= kNonceSize) return Err(kTruncated);
  if (file.size() < kNonceSize + kTagSize || key.size() != kKeySize) return Err(kUndecryptable);
  std::string_view nonce = file.substr(0, kNonceSize);
  std::string_view body = file.substr(kNonceSize, file.size() - kNonceSize - kTagSize);
  // Copied because OpenSSL takes the tag through a non-const pointer.
  std::string tag(file.substr(file.size() - kTagSize));
  std::string image(body.size(), '\0');
  Ctx ctx;
  int n = 0, tail = 0;
  // The decrypt step fills image before anything is authenticated. Only the final call compares
  // the tag, so image must not be used unless the whole chain succeeded.
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.p, bytesOf(image), &n, bytesOf(body), static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytesOf(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx.p, bytesOf(image) + n, &tail) == 1;
  // Clears what a failed attempt left in the error queue, so that cipherError does not report it
  // later.
  ERR_clear_error();
  if (!ok) return Err(kUndecryptable);
  return image;
}

EncryptedDbFile::EncryptedDbFile(std::string folder, KeyProvider key)
    : folder_(std::move(folder)), key_(std::move(key)) {}

Result<std::string> EncryptedDbFile::load() {
  if (auto made = ensureFolder(folder_); !made) return made.error();
  auto bytes = readWholeFile(path());
  if (!bytes) return bytes.error();
  // Answered before the key is requested, so loading from a new folder does not create one.
  if (!bytes->has_value()) return std::string();
  // Checked here as well as in openImage, so a truncated file is reported as such even when the
  // key is unavailable.
  if ((*bytes)->size() <= kNonceSize) return Err(kTruncated);
  auto key = key_();
  if (!key) return key.error();
  return openImage(*key, **bytes);
}

Status EncryptedDbFile::save(std::string_view image) {
  // In a new folder the first save may be what creates and records the key, and that happens
  // before the database file exists. If it fails, the file is not touched.
  auto key = key_();
  if (!key) return key.error();
  if (Status s = checkKey(*key); !s) return s;
  if (auto made = ensureFolder(folder_); !made) return made;
  // The sealing runs inside the atomic write, and an error from it becomes the result of the save.
  return writeFileAtomically(path(), [&](const PutBytes& put) { return sealPieces(*key, {image}, put); });
}

Status EncryptedDbFile::saveImage(const DbImage& image) {
  auto key = key_();
  if (!key) return key.error();
  if (Status s = checkKey(*key); !s) return s;
  if (auto made = ensureFolder(folder_); !made) return made;
  return writeFileAtomically(path(), [&](const PutBytes& put) { return sealImageTo(*key, image, put); });
}

Status EncryptedDbFile::saveRequest(const SaveBody& body) {
  // Refused before the key is requested, so a wrong request cannot create one.
  if (!std::holds_alternative<std::string>(body)) return Err(kNotBinary);
  return save(std::get<std::string>(body));
}

Result<std::optional<std::string>> EncryptedDbFile::backup(const std::string& suffix) {
  if (!validSuffix(suffix)) return Err("nombre de copia no válido: " + suffix);
  if (auto made = ensureFolder(folder_); !made) return made.error();
  auto current = readWholeFile(path());
  if (!current) return current.error();
  // No key is involved: the encrypted bytes are copied as they are, so a copy opens only with the
  // key in use when the file was saved.
  if (!current->has_value()) return std::optional<std::string>();
  std::string copy = path() + "." + suffix;
  if (auto written = writeFileAtomically(copy, **current); !written) return written.error();
  return std::optional<std::string>(copy);
}

}  // namespace corvena::host
