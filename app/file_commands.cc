/*
 * Turns the arguments of the two subcommands into JSON bodies for the Local API, called in
 * process, and its answers into terminal output, files and an exit status. Both commands parse
 * everything first, then take the instance lock of the data folder and keep it until they return,
 * so the wallet lookup and the main request run under the same hold. Wallets given by the user are
 * resolved to ids before the main request, and an unknown one ends the command there. An import
 * also drains the store before it reports.
 */
#include "app/file_commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/store_exit.h"
#include "core/api/local_api.h"
#include "core/common/core_lock.h"
#include "core/common/json.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/io/custom_csv.h"
#include "host/instance_lock.h"

namespace corvena::app {
namespace {

namespace fs = std::filesystem;

// Returns the exit status for wrong usage, so a caller can print and leave in one statement.
int usage(const std::string& message) {
  std::cerr << "corvena: " << message << "\n"
            << "Uso:\n"
            << "  corvena import ARCHIVO [--wallet ID] [--dry-run]\n"
            << "  corvena export --format corvena|transacciones|yahoo|quicken [--wallet ID]... [--out CARPETA] [--lang "
               "es|en]\n";
  return 2;
}

// The body is null when the response had none, and a discarded value when its text was not JSON,
// since parsing runs with exceptions off.
struct Reply {
  int status = 0;
  Json body;
};

// One request to the Local API in process; nothing when it could not be made.
std::optional<Reply> request(const std::string& method, const std::string& path, const Json& body) {
  api::FetchOptions options;
  options.method = method;
  if (!body.is_null()) options.body = body.dump();
  auto res = api::atenderLocal(path, options);
  if (!res.ok()) {
    std::cerr << "Corvena: " << res.message() << "\n";
    return std::nullopt;
  }
  Reply r{res->status, res->body ? Json::parse(*res->body, nullptr, false) : Json()};
  return r;
}

// A wallet given by id or by name (trimmed, any case) → its id.
std::optional<std::string> walletId(const std::string& given) {
  auto wallets = request("GET", "/api/wallets", Json());
  if (!wallets || !wallets->body.is_array()) return std::nullopt;
  auto lower = [](std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which bytes of accented
    // UTF-8 letters can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Ids are tried over the whole list before names, so a wallet named like another one's id cannot
  // take its place.
  for (const Json& w : wallets->body) {
    if (w.value("id", "") == given) return given;
  }
  // With duplicate names, the first wallet in the answer's order wins.
  for (const Json& w : wallets->body) {
    if (lower(w.value("name", "")) == lower(given)) return w.value("id", "");
  }
  return std::nullopt;
}

// A file name from the answer made safe to write inside the output folder.
std::string safeName(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\0' || c == '\\') c = '_';
  }
  // These names would point at a folder instead of a file in it: ".." becomes "_..", and an empty
  // name "_".
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

void printIssues(const Json& issues) {
  if (!issues.is_array()) return;
  for (const Json& i : issues) {
    std::cout << "  aviso: " << i.value("type", "") << " · " << i.value("ticker", "") << " · " << i.value("date", "")
              << " · " << i.value("reason", "") << (i.value("imported", false) ? " (importada)" : "") << "\n";
  }
}

}  // namespace

int importCommand(const std::vector<std::string>& args) {
  std::optional<std::string> file, wallet;
  bool dryRun = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dry-run") {
      // A trailing --wallet without a value fails this test and ends as an unknown option, as does
      // a second file name.
      dryRun = true;
    } else if (args[i] == "--wallet" && i + 1 < args.size()) {
      wallet = args[++i];
    } else if (!file && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      return usage("opción desconocida: " + args[i]);
    }
  }
  if (!file) return usage("import necesita un ARCHIVO");
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    std::cerr << "Corvena: no se pudo leer " << *file << "\n";
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();

  auto lock = host::InstanceLock::acquire(dataDir());
  if (!lock.ok()) {
    std::cerr << lock.message() << "\n";
    return 1;
  }
  // The ticker sent is the file name without folder or last extension: "data/ABC.csv" gives "ABC".
  Json body = {
      {"csv", io::readImportFile(bytes.str())}, {"ticker", fs::path(*file).stem().string()}, {"preview", dryRun}};
  if (wallet) {
    std::optional<std::string> id = walletId(*wallet);
    if (!id) {
      std::cerr << "Corvena: no hay ninguna cartera " << *wallet << "\n";
      return 1;
    }
    body["walletId"] = *id;
  }
  std::optional<Reply> reply = request("POST", "/api/import/upload", body);
  // Drained before the reply is examined, so pending changes are written even when the request
  // failed. A failed save still lets the summary print, but makes the exit status 1.
  const bool saved = storeSaved();
  if (!reply) return 1;
  const Json& r = reply->body;
  // An "error" member counts as a failure even with status 200.
  if (reply->status != 200 || r.contains("error")) {
    std::cerr << "Corvena: " << r.value("error", "error " + std::to_string(reply->status)) << "\n";
    printIssues(r.value("issues", Json::array()));
    return 1;
  }
  const std::string verb = dryRun ? "Se importarían" : "Importadas";
  if (r.value("format", "") == "prices") {
    std::cout << verb << " " << r.value("imported", 0) << " filas de precio de " << r.value("ticker", "") << " ("
              << r.value("skipped", 0) << " ya existían)\n";
  } else {
    std::cout << verb << " " << r.value("imported", 0) << " transacciones (" << r.value("skipped", 0)
              << " ya existían), formato " << r.value("format", "") << "\n";
    if (r.contains("createdWallets")) std::cout << "Carteras nuevas: " << r.value("createdWallets", 0) << "\n";
  }
  printIssues(r.value("issues", Json::array()));
  return saved ? 0 : 1;
}

int exportCommand(const std::vector<std::string>& args) {
  std::optional<std::string> format;
  std::vector<std::string> wallets;
  fs::path out = ".";
  std::string language = "es";
  for (size_t i = 1; i < args.size(); ++i) {
    // Every export option takes a value, so one check covers them all; an unknown option in last
    // place is therefore reported as lacking its value.
    if (i + 1 >= args.size()) return usage("falta el valor de " + args[i]);
    if (args[i] == "--format") {
      format = args[++i];
    } else if (args[i] == "--wallet") {
      wallets.push_back(args[++i]);
    } else if (args[i] == "--out") {
      out = args[++i];
    } else if (args[i] == "--lang") {
      language = args[++i];
    } else {
      return usage("opción desconocida: " + args[i]);
    }
  }
  if (!format) return usage("export necesita --format");
  auto lock = host::InstanceLock::acquire(dataDir());
  if (!lock.ok()) {
    std::cerr << lock.message() << "\n";
    return 1;
  }
  Json body = {{"format", *format}, {"language", language}};
  // Without --wallet the body carries no "walletIds" at all, rather than an empty list.
  if (!wallets.empty()) {
    Json ids = Json::array();
    for (const std::string& w : wallets) {
      std::optional<std::string> id = walletId(w);
      if (!id) {
        std::cerr << "Corvena: no hay ninguna cartera " << w << "\n";
        return 1;
      }
      ids.push_back(*id);
    }
    body["walletIds"] = ids;
  }
  std::optional<Reply> reply = request("POST", "/api/export", body);
  if (!reply) return 1;
  if (reply->status != 200) {
    std::cerr << "Corvena: " << reply->body.value("error", "error " + std::to_string(reply->status)) << "\n";
    return 1;
  }
  std::error_code ec;
  // The error code is not examined: if the folder is missing, opening the first file fails and is
  // reported below.
  fs::create_directories(out, ec);
  for (const Json& f : reply->body["files"]) {
    fs::path path = out / safeName(f.value("name", ""));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string content = f.value("content", "");
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Also catches a failed open, as writing to an unopened stream sets its error state. Files
    // written earlier in the loop stay on disk.
    if (!file) {
      std::cerr << "Corvena: no se pudo escribir " << path.string() << "\n";
      return 1;
    }
    std::cout << "Escrito " << path.string() << "\n";
  }
  return 0;
}

}  // namespace corvena::app
