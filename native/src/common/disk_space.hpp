// How much room the file system holding a folder has left for an unprivileged writer. Used by
// the download before its first byte. Blocking (one system call); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavrin {

// Bytes available to the launcher on the file system of `folder`, or none when it cannot be
// told (the caller then goes ahead and lets the writes speak).
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

}  // namespace tavrin
