/*
 * Keeps one shared proof record per launcher directory in a single mutex-guarded map, so checks
 * and downloads on any thread see the latest record.
 */
#include "update/check_proof.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>

namespace tavrin {
namespace {

std::mutex g_mutex;
// Keyed by the path's exact native spelling, so two spellings of one directory are separate
// records.
std::map<std::filesystem::path::string_type, std::shared_ptr<const CheckProof>> g_proofs;  // by launcher directory

}  // namespace

void record_check_proof(const std::filesystem::path& dir, std::shared_ptr<const CheckProof> proof) {
  std::lock_guard lock(g_mutex);
  // A null proof removes the directory's record instead of storing an empty one.
  if (proof)
    g_proofs[dir.native()] = std::move(proof);
  else
    g_proofs.erase(dir.native());
}

void replace_check_proof(const std::filesystem::path& dir, const CheckProof* proof,
                         std::shared_ptr<const CheckProof> next) {
  std::lock_guard lock(g_mutex);
  const auto it = g_proofs.find(dir.native());
  // Replaces the record only while it is still the caller's `proof`, so a newer check's record is
  // kept.
  if (it != g_proofs.end() && it->second.get() == proof) it->second = std::move(next);
}

std::shared_ptr<const CheckProof> latest_check_proof(const std::filesystem::path& dir) {
  std::lock_guard lock(g_mutex);
  const auto it = g_proofs.find(dir.native());
  return it == g_proofs.end() ? nullptr : it->second;
}

void forget_check_proof(const std::filesystem::path& dir, const CheckProof* proof) {
  std::lock_guard lock(g_mutex);
  const auto it = g_proofs.find(dir.native());
  if (it != g_proofs.end() && it->second.get() == proof) g_proofs.erase(it);
}

bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items) {
  const std::size_t g = manifest.gameFiles.size();
  // Indices below `g` are game files and the rest are updates. For example, with g=3, index 4 is
  // updates[1].
  const auto size = [&](std::size_t i) { return i < g ? manifest.gameFiles[i].size : manifest.updates[i - g].size; };
  // Sorting indices keeps the cost to one small array, even for a few hundred thousand entries.
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  // Sorting brings equal paths next to each other, so comparing neighbours finds every duplicate.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return items[a].relative_path < items[b].relative_path; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::uint32_t a = order[k - 1], b = order[k];
    // Duplicates that agree in both size and digest are allowed.
    if (items[a].relative_path == items[b].relative_path &&
        (size(a) != size(b) || items[a].expected != items[b].expected))
      return true;
  }
  return false;
}

}  // namespace tavrin
