// The encrypted resource container: a 16-byte IV followed by AES-256-CBC ciphertext with
// PKCS#7 padding. Pure functions of their input; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrin {

// `key` must be 32 bytes. Error texts: "Ciphertext too short", "Cipher init failed: …",
// "Decrypt failed: …".
Result<std::string> decrypt_resource(std::string_view body, std::string_view key);
// The same, reusing the body's own buffer for the plain text (no second copy of a large body).
Result<std::string> decrypt_resource_in_place(std::string body, std::string_view key);

// The publisher's side: IV + ciphertext of `plain`, with the given 16-byte IV.
Result<std::string> encrypt_resource(std::string_view plain, std::string_view key,
                                     std::string_view iv);

}  // namespace tavrin
