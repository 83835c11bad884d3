// The data folder's own loopback port.
#include "host/stable_port.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvena::host {
namespace {

TEST(StablePort, SameFolderSamePortInsideTheRange) {
  std::set<int> ports;
  for (int i = 0; i < 50; ++i) {
    const std::string folder = "/home/u" + std::to_string(i) + "/.local/share/com.tesselwork.corvena";
    const int port = stablePort(folder);
    EXPECT_EQ(port, stablePort(folder));
    EXPECT_GE(port, kStablePortFirst);
    EXPECT_LT(port, kStablePortFirst + kStablePortCount);
    ports.insert(port);
  }
  // Folders that differ in one character spread over the range rather than sharing a port.
  EXPECT_GT(ports.size(), 45u);
}

}  // namespace
}  // namespace corvena::host
