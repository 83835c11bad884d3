/*
 * Points the polkit owner check at a system bus address that does not exist, in a child process,
 * and judges it by the child's exit code and stderr text.
 */
#include "host/owner_check.h"

#include <gtest/gtest.h>

namespace corvena::host {
namespace {

// Without a system bus there is no polkit: the check says so instead of pretending.
TEST(PolkitOwnerCheckDeathTest, IsUnavailableWithAClearTextWhenPolkitDoesNotAnswer) {
  // Threadsafe style re-executes the test binary for the child, so no bus connection opened
  // earlier in this process is reused; it must be set before EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvena-system-bus", 1);
        auto check = polkitOwnerCheck();
        auto state = check->availability();
        Status result = check->authenticate("Desbloquea Corvena");
        std::fprintf(stderr, "available=%d reason=%s result=%s\n", state.available, state.reason.c_str(),
                     result ? "ok" : result.message().c_str());
        std::exit(!state.available && !result ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "available=0 reason=la comprobación del propietario no está disponible en este equipo: .+ "
      "result=la comprobación del propietario no está disponible en este equipo");
}

}  // namespace
}  // namespace corvena::host
