// Whether a manifest lists one path twice with different sizes or digests: no installation can
// match both entries, so nothing may vouch for such a manifest. Used by the checks; pure, any
// thread.
#pragma once

#include <vector>

#include "records/compact_manifest.hpp"
#include "update/local_file.hpp"

namespace tavrin {

// Whether two entries of the manifest (in either list, or both) share a normalised path but
// differ in size or digest: no installation can match both, so nothing may vouch for the
// manifest. `items` are the manifest's entries as the checks prepare them (normalised path and
// digest text), gameFiles first, then updates, in the order of `manifest`'s lists.
bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items);

}  // namespace tavrin
