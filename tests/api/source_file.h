// The text of a file of the source tree, for the tests that hold the core's lists (routes, error
// texts) to the documents and the interface sources that repeat them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace corvena::testing {

// REQUIRES: `relative` names a file under the source root; a missing one fails the test.
inline std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(CORVENA_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvena::testing
