#include "update/conflicts.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>

#include "folder/manifest_path.hpp"

namespace tavrin {

bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items,
                             const std::filesystem::path& dir) {
  const std::size_t g = manifest.gameFiles.size();
  const auto size = [&](std::size_t i) { return i < g ? manifest.gameFiles[i].size : manifest.updates[i - g].size; };
  // Every key back to back in one buffer: a string of its own per entry was an allocation per
  // entry, all held through the sort, and cost a large manifest more than the sort itself.
  std::string text;
  std::size_t spelt = 0;  // keys are about as long as the paths they stand for
  for (const auto& item : items) spelt += item.relative_path.size();
  text.reserve(spelt);
  std::vector<std::size_t> ends;
  ends.reserve(items.size());
  for (const auto& item : items) {
    text += path_identity(dir, item.relative_path);
    ends.push_back(text.size());
  }
  const auto key = [&](std::uint32_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  };
  // Sorting indices keeps the cost to one small array, even for a few hundred thousand entries.
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::uint32_t a = order[k - 1], b = order[k];
    if (key(a) == key(b) && (size(a) != size(b) || items[a].expected != items[b].expected)) return true;
  }
  return false;
}

}  // namespace tavrin
