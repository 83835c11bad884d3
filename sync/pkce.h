// PKCE values for the browser sign-in (RFC 7636, method S256): the verifier is Base64url text of
// 32 random bytes and stays on the device until the code exchange; the challenge sent with the
// sign-in is the Base64url SHA-256 digest of the verifier. Nothing here talks to the network.
#pragma once

#include <string>
#include <string_view>

namespace corvena::sync {

// Base64 with "-" and "_" in place of "+" and "/", trailing "=" removed.
std::string base64UrlNoPad(std::string_view bytes);
// 43 characters drawn from the secure random source.
std::string pkceVerifier();
// 43 characters: Base64url of SHA-256 over the verifier's bytes.
std::string pkceChallenge(std::string_view verifier);

}  // namespace corvena::sync
