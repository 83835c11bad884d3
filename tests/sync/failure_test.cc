/*
 * Turns errors into what a user sees, checked in two independent steps. The table feeds one Error
 * per row to toFailure and expects a failure code plus the untouched error message as detail. The
 * last test passes codes straight to failureMessage and expects the Spanish text, so a fault in
 * one step does not hide the other.
 */
#include "sync/failure.h"

#include <gtest/gtest.h>

#include "core/db/db.h"

namespace corvena::sync {
namespace {

struct MappingCase {
  const char* name;
  // Err takes the message first and the code second, and a row may leave the code out.
  Error error;
  const char* failure;
};

class FailureMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(FailureMapping, FirstMatchWins) {
  SyncFailure f = toFailure(GetParam().error);
  EXPECT_EQ(f.code, GetParam().failure);
  EXPECT_EQ(f.detail, GetParam().error.message);
}

// Rows share inputs on purpose, because the order of the checks matters. Code 500 with the text
// "http-500" gives "unknown", yet the same code with "cancelled" gives "apple-cancelled", so the
// text must be looked at before a status falls through to the fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMapping,
    ::testing::Values(MappingCase{"network", Err("fetch failed: ECONNREFUSED", kOfflineError), "offline"},
                      MappingCase{"expiredSession", Err("unauthorized", apiErrorCode(401)), "unauthorized"},
                      MappingCase{"tooLargeAnswer", Err("too-large", apiErrorCode(413)), "too-large"},
                      MappingCase{"staleVersion", Err("version-mismatch", apiErrorCode(409)), "conflict"},
                      MappingCase{"otherStatus", Err("http-500", apiErrorCode(500)), "unknown"},
                      MappingCase{"cancelInsideAnApiError", Err("cancelled", apiErrorCode(500)), "apple-cancelled"},
                      MappingCase{"wrongKey", Err("x", "wrong-key"), "wrong-passphrase"},
                      MappingCase{"weakKdf", Err("x", "weak-kdf"), "weak-kdf"},
                      MappingCase{"badRecovery", Err("x", "bad-recovery"), "bad-recovery"},
                      MappingCase{"badFormat", Err("x", "bad-format"), "bad-format"},
                      MappingCase{"newerSchema", Err("x", "newer"), "newer-app"},
                      MappingCase{"olderSchema", Err("x", "older"), "older-cloud"},
                      MappingCase{"figuresOutOfRange", Err("x", db::kForeignFiguresError), "bad-figures"},
                      MappingCase{"cancelledAnyCase", Err("The user CANCELED the sign-in"), "apple-cancelled"},
                      MappingCase{"error1001", Err("AuthorizationError error 1001."), "apple-cancelled"},
                      MappingCase{"anythingElse", Err("disco lleno"), "unknown"}),
    [](const auto& info) { return info.param.name; });

TEST(FailureMessages, KnownCodesAndTheFallback) {
  EXPECT_EQ(failureMessage("offline"), "Comprueba tu conexión e inténtalo de nuevo.");
  EXPECT_EQ(failureMessage("too-large"), "La copia supera el límite de 25 MB. Tus datos siguen en este dispositivo.");
  EXPECT_EQ(failureMessage("apple-cancelled"), "");
  // "weak-kdf" is a code that toFailure does return, but it shares the general text with
  // "unknown".
  EXPECT_EQ(failureMessage("weak-kdf"), "Ha ocurrido un error. Inténtalo de nuevo.");
  EXPECT_EQ(failureMessage("unknown"), "Ha ocurrido un error. Inténtalo de nuevo.");
}

}  // namespace
}  // namespace corvena::sync
