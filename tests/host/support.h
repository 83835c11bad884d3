// Small helpers shared by the host suites: a private temporary folder and whole-file access.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" char** environ;

namespace corvena::host::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvena-host-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets an environment variable for the scope and restores the previous value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Runs this test binary again with `filter`, inside a private D-Bus session and gnome-keyring of
// its own (scripts/with-keyring.sh) and without a display, with CORVENA_PRIVATE_KEYRING set; true
// when that run passed. For tests that lock or restart the keyring, which would disturb the suites
// sharing the test keyring.
inline bool passesInPrivateKeyring(const std::string& filter) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    if (!v.starts_with("CORVENA_SECRET_SERVICE_AVAILABLE=") && !v.starts_with("DISPLAY=") &&
        !v.starts_with("WAYLAND_DISPLAY="))
      env.push_back(v);
  }
  env.push_back("CORVENA_PRIVATE_KEYRING=1");
  std::vector<std::string> args = {"bash", std::string(CORVENA_SOURCE_DIR) + "/scripts/with-keyring.sh",
                                   std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + filter};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvena::host::testing
