/*
 * Passes the platform's free-space answer through, turning any failure into no value.
 */
#include "common/disk_space.hpp"

#include "platform/platform.hpp"

namespace tavrin {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  auto bytes = platform::free_disk_space(folder);
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace tavrin
