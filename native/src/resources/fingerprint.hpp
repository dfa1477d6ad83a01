// Short fingerprints of the two keys a launcher is built with, so that an operator can tell
// which resource key sealed a site and which release key signed it without ever seeing either
// key: the publisher prints them, writes them beside the sealed files, and the launcher shows
// its own (--version, the settings screen, the driver). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/app.hpp"

namespace tavrin {

// "1a2b:3c4d:5e6f:7a8b": the first 8 bytes of a SHA-256 over a label and the key, so that the
// two kinds of key never share a fingerprint. Empty when the system's digest failed.
std::string resource_key_fingerprint(std::string_view key);
// For the release public key as the 130 hex digits of release.pub (Settings::release_key);
// empty for an empty or malformed key.
std::string release_key_fingerprint(std::string_view key_hex);

// What `--version` prints: the program and its version, the server, and the fingerprints of the
// keys it was built with, one per line.
std::string about_text(std::string_view program, const Settings& settings);

// The plain file the publisher writes beside version.vn: one "resource-key FP" line and, for a
// signed release, one "release-key FP" line. It holds no secret: a fingerprint cannot give back
// the key, and a site with the key's encrypted files already offers more to a guesser.
inline constexpr std::string_view kFingerprintsFileName = "key-fingerprints.txt";
std::string fingerprints_file_text(std::string_view resource_key, std::string_view release_key_hex);
// The resource key's fingerprint named by such a file, or empty.
std::string resource_fingerprint_in(std::string_view file_text);
// The release key's fingerprint named by such a file, or empty.
std::string release_fingerprint_in(std::string_view file_text);

}  // namespace tavrin
