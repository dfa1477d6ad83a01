// The rules for a path (and its digest) as the server's manifest gives it: how it is normalised, when it is safe
// to join under the launcher directory, and where it lands on disk. One module, so the checks
// and the download can never disagree on which file an entry names. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// Backslashes become slashes, then every leading slash goes. Nothing else changes: white space,
// case, repeated slashes and "." / ".." components are kept as they are.
std::string normalize_manifest_path(std::string_view manifest_path);

// normalize_manifest_path on a buffer the caller owns: rewrites the backslashes in place and
// returns the rest of the buffer after its leading slashes.
std::string_view normalize_manifest_path_in_place(char* path, std::size_t length);

// The manifest's digest as compared and logged, made in place: lower-cased, then trimmed of
// Unicode white space.
std::string_view expected_digest_in_place(char* hash, std::size_t length);

// Whether a normalised path is safe to join under the launcher directory: false when one of its
// "/"-separated components is exactly "..", when it begins with a drive prefix ("C:"), or when
// it holds a control character (a U+0000 would cut the name short, a line feed would forge log
// lines). Such a path comes from the server, so callers must never open it (the checks report
// it as "missing", the download refuses it).
bool is_contained_path(std::string_view relative_path);

// Whether writing `path` (as received, not normalised) under the launcher directory could land
// outside it: it is absolute or begins with a separator, carries a drive prefix such as "C:",
// or has a ".." component. "\" counts as a separator as well as "/".
bool escapes_directory(std::string_view path);

// Where an entry is written: the launcher directory joined with the path as received, "\"
// read as a separator as the game client's own platform reads it.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view path);

}  // namespace tavrin
