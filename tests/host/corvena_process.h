// Runs the built `corvena` program as a child process on a data folder of its own, for the tests
// that exercise the real program (its output through pipes, its environment chosen per test).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace corvena::testing_process {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
  int err = -1;  // read end of its standard error
};

// Starts the program with CORVENA_DATA_DIR set (and `extraEnv`, NAME=value, replacing the same
// names); its stdout and stderr come back through pipes.
inline Child spawnCorvena(const std::vector<std::string>& args, const fs::path& dataDir,
                          const std::vector<std::string>& extraEnv = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> env;
  std::vector<std::string> replaced = extraEnv;
  replaced.push_back("CORVENA_DATA_DIR=" + dataDir.string());
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto& r : replaced) overridden = overridden || entry.starts_with(r.substr(0, r.find('=') + 1));
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), replaced.begin(), replaced.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = std::string(CORVENA_BINARY_DIR) + "/app/corvena";
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

inline std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Reads one line (blocking until the child writes it or exits).
inline std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Finished {
  int status;
  std::string out;
  std::string err;
};

inline Finished runToEnd(const std::vector<std::string>& args, const fs::path& dataDir) {
  Child child = spawnCorvena(args, dataDir);
  Finished f{-1, readAll(child.out), readAll(child.err)};
  int status = 0;
  waitpid(child.pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace corvena::testing_process
