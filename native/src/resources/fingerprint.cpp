/*
 * Derives short, labelled key fingerprints and reads them back from a fingerprints file.
 * fingerprint_of hashes a label, a zero byte and the key bytes, then keeps the first 16 hex digits
 * as four groups of four. A release key is hex-decoded first, so its hash covers the bytes and not
 * their text. about_text and fingerprints_file_text build lines from these, and value_of finds a
 * named line again.
 */
#include "resources/fingerprint.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

std::string fingerprint_of(std::string_view label, std::string_view bytes) {
  std::string input(label);
  // The zero byte keeps the label and key apart, so a label can never run into the key's first
  // bytes.
  input.push_back('\0');
  input.append(bytes);
  const auto digest = platform::sha256_hex(input);
  // A failed digest yields an empty fingerprint, which callers print as it is.
  if (!digest) return {};
  std::string out;
  // i takes 0, 4, 8 and 12, so digits 0–15 come out as "1a2b:3c4d:5e6f:7a8b".
  for (std::size_t i = 0; i < 16; i += 4) {
    if (!out.empty()) out.push_back(':');
    out.append(*digest, i, 4);
  }
  return out;
}

std::string value_of(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The trailing CR is dropped so that files with CRLF line endings still match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a line made of the name, one space and a value matches; "resource-keyX v" or a bare
    // "resource-key" does not. The first match wins.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ')
      return std::string(line.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::string resource_key_fingerprint(std::string_view key) { return fingerprint_of("tavrin resource key", key); }

std::string release_key_fingerprint(std::string_view key_hex) {
  const auto point = hex_decode(key_hex);
  if (!point || point->empty()) return {};
  return fingerprint_of("tavrin release key", *point);
}

std::string about_text(std::string_view program, const Settings& settings) {
  std::string text = std::string(program) + " " + std::string(settings.version) + "\n";
  text += "server: " + settings.origin() + "\n";
  text += "resource key: " + resource_key_fingerprint(settings.key) + "\n";
  const std::string release = release_key_fingerprint(settings.release_key);
  // An empty or malformed release key gives an empty fingerprint, which is reported as no release
  // verification.
  text += release.empty() ? "release key: none (this launcher does not verify releases)\n"
                          : "release key: " + release + " (only releases signed with it are installed)\n";
  return text;
}

std::string fingerprints_file_text(std::string_view resource_key, std::string_view release_key_hex) {
  std::string text = "resource-key " + resource_key_fingerprint(resource_key) + "\n";
  if (const auto release = release_key_fingerprint(release_key_hex); !release.empty())
    text += "release-key " + release + "\n";
  return text;
}

std::string resource_fingerprint_in(std::string_view file_text) { return value_of(file_text, "resource-key"); }
std::string release_fingerprint_in(std::string_view file_text) { return value_of(file_text, "release-key"); }

}  // namespace tavrin
