/*
 * Sends both log functions through emit, which writes to the capture list and to standard error.
 * One mutex guards the list pointer and the quiet flag, so lines from several threads do not
 * interleave.
 */
#include "core/common/log.h"

#include <cstdio>
#include <mutex>

namespace corvena {
namespace {
std::mutex g_mutex;
// Null while no LogCapture is alive.
std::vector<std::string>* g_capture = nullptr;
bool g_quiet = false;

void emit(const std::string& line) {
  std::lock_guard lock(g_mutex);
  if (g_capture) g_capture->push_back(line);
  if (!g_quiet) std::fprintf(stderr, "%s\n", line.c_str());
}
}  // namespace

void logLine(const std::string& line) { emit(line); }
void logError(const std::string& line) { emit(line); }

LogCapture::LogCapture() {
  std::lock_guard lock(g_mutex);
  g_capture = new std::vector<std::string>();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_mutex);
  delete g_capture;
  g_capture = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(g_mutex);
  return g_capture ? *g_capture : std::vector<std::string>{};
}

bool LogCapture::contains(const std::string& text) const {
  // lines() takes the mutex and returns a copy, so this method must not hold the lock itself:
  // std::mutex is not recursive.
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void setLogQuiet(bool quiet) {
  std::lock_guard lock(g_mutex);
  g_quiet = quiet;
}

}  // namespace corvena
