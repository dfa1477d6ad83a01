// Whether a manifest lists one file twice with different sizes or digests: no installation can
// match both entries, so nothing may vouch for such a manifest. Used by the checks on their
// blocking thread; looks at the disk only where Windows may know a path by its 8.3 short name.
#pragma once

#include <filesystem>
#include <vector>

#include "records/compact_manifest.hpp"
#include "update/local_file.hpp"

namespace tavrin {

// Whether two entries of the manifest (in either list, or both) name one file below `dir` on
// this system (their path_identity keys are equal: "Wow.exe" and "wow.exe" on Windows, "Data/x."
// and "Data/x") but differ in size or digest. `items` are the manifest's entries as the checks
// prepare them (normalised path and digest text), gameFiles first, then updates, in the order of
// `manifest`'s lists.
bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items,
                             const std::filesystem::path& dir);

}  // namespace tavrin
