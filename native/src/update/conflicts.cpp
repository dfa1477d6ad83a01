#include "update/conflicts.hpp"

#include <algorithm>
#include <numeric>

namespace tavrin {

bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items) {
  const std::size_t g = manifest.gameFiles.size();
  const auto size = [&](std::size_t i) { return i < g ? manifest.gameFiles[i].size : manifest.updates[i - g].size; };
  // Sorting indices keeps the cost to one small array, even for a few hundred thousand entries.
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return items[a].relative_path < items[b].relative_path; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::uint32_t a = order[k - 1], b = order[k];
    if (items[a].relative_path == items[b].relative_path &&
        (size(a) != size(b) || items[a].expected != items[b].expected))
      return true;
  }
  return false;
}

}  // namespace tavrin
