// The manifest as the checks need it: each entry's path, hash, size and SHA-256 when it names one, read straight from the
// reader's events into one text buffer and a small record per entry, without a tape. Accepts and
// rejects exactly what the ListDistributionResult record does, with the same messages.
// Pure code, any thread; used by the update and repair checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrin {

struct CompactManifest {
  struct Entry {
    std::size_t path_at = 0;  // into `text`
    std::size_t hash_at = 0;
    std::size_t sha256_at = 0;
    std::uint32_t path_len = 0;
    std::uint32_t hash_len = 0;
    std::uint32_t sha256_len = 0;
    bool has_sha256 = false;  // the entry names its SHA-256 (a signing publisher's)
    std::uint64_t size = 0;
  };
  std::string text;  // every entry's path and hash, decoded, back to back
  std::vector<Entry> gameFiles;
  std::vector<Entry> updates;

  std::string_view path(const Entry& e) const { return {text.data() + e.path_at, e.path_len}; }
  std::string_view hash(const Entry& e) const { return {text.data() + e.hash_at, e.hash_len}; }
  std::string_view sha256(const Entry& e) const { return {text.data() + e.sha256_at, e.sha256_len}; }
};

// Reads a manifest's plain text. Failures read "<message> at line L column C", as
// records::read_resource<ListDistributionResult> gives them.
Result<CompactManifest> read_compact_manifest(std::string_view text);

}  // namespace tavrin
