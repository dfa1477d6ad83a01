/*
 * Prefers the running executable's folder and asks the host's fallback only when that path is
 * unusable.
 */
#include "common/launcher_dir.hpp"

#include "platform/platform.hpp"

namespace tavrin {

Result<std::filesystem::path> resolve_launcher_dir(
    const std::function<Result<std::filesystem::path>()>& resource_dir) {
  // A relative path, or one without a parent, is not trusted and falls through.
  if (auto exe = platform::current_executable(); exe && exe->has_parent_path() && exe->is_absolute()) {
    return exe->parent_path();
  }
  // A null callback is treated like a failing one, with the text "no resource directory".
  auto fallback = resource_dir ? resource_dir() : fail("no resource directory");
  if (!fallback) return fail("Failed to resolve launcher directory: " + fallback.error());
  return *fallback;
}

}  // namespace tavrin
