// Console log lines with their bracketed layer prefix ("[db] …", "[local] …"). Lines go to
// standard error; tests can capture them. Never log a secret.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvena {

void logLine(const std::string& line);
void logError(const std::string& line);

// Captures every line logged while alive (for tests); lines still reach standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
};

// Silences standard error output of log lines (benchmarks); capture keeps working.
void setLogQuiet(bool quiet);

}  // namespace corvena
