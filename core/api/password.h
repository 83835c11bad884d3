// Password hashes of the users table: "pbkdf2$<iterations>$<hex digest>", PBKDF2-HMAC-SHA-256
// with a 256-bit output over the password's UTF-8 bytes, salted with the UTF-8 bytes of a salt
// text (16 random bytes as 32 lower-case hex characters, kept in the salt column).
// Verification compares digests in constant time. Nothing here reads or writes the database.
#pragma once

#include <string>

namespace corvena::api {

inline constexpr int kPasswordIterations = 210000;

// 16 random bytes as 32 lower-case hexadecimal characters.
std::string newPasswordSalt();
// The stored hash text of a password with the given salt text.
std::string hashPassword(const std::string& password, const std::string& salt, int iterations = kPasswordIterations);
// True when the password matches the stored hash text and salt. A text that does not begin
// with "pbkdf2$" (such as "!") matches no password.
bool verifyPassword(const std::string& password, const std::string& storedHash, const std::string& salt);

}  // namespace corvena::api
