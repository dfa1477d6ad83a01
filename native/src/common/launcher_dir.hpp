// Finds the launcher directory: the folder of the running executable, which is also the game
// client's folder. Stateless; any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace tavrin {

// `resource_dir` is the host's fallback when the executable's path cannot be had; its error text
// follows "Failed to resolve launcher directory: ".
Result<std::filesystem::path> resolve_launcher_dir(
    const std::function<Result<std::filesystem::path>()>& resource_dir);

}  // namespace tavrin
