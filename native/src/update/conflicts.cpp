#include "update/conflicts.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "folder/manifest_path.hpp"

namespace tavrin {

bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items,
                             const std::filesystem::path& dir) {
  const std::size_t g = manifest.gameFiles.size();
  const auto size = [&](std::size_t i) { return i < g ? manifest.gameFiles[i].size : manifest.updates[i - g].size; };
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(path_identity(dir, item.relative_path));
  // Sorting indices keeps the cost to one small array, even for a few hundred thousand entries.
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::uint32_t a = order[k - 1], b = order[k];
    if (keys[a] == keys[b] && (size(a) != size(b) || items[a].expected != items[b].expected)) return true;
  }
  return false;
}

}  // namespace tavrin
