// Whole-file reads and writes of the launcher's own small files (the version cache, the client's
// realm files), made so that nothing in the game folder can stall or flood a command: a pipe,
// socket or device where a regular file belongs is refused without waiting. Blocking; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrin {

// The file's bytes, or none when it is absent, not a regular file, unreadable or larger than
// `limit` bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit);

// Creates or truncates the file and writes all of `text`. Fails with the OS text, or "not a
// regular file" when something else stands at the path (left as it is).
Result<void> write_small_file(const std::filesystem::path& file, std::string_view text);

}  // namespace tavrin
