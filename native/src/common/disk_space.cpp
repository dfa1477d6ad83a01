#include "common/disk_space.hpp"

#include <sys/statvfs.h>

namespace tavrin {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

}  // namespace tavrin
