// What the last check of a launcher directory established, kept in memory for the download that
// follows it in the same process: the server's version the check fetched (before its manifest),
// the list it answered, and each listed entry's size and digest. Every manifest entry that is not
// in the list was found matching that version on the disk by the check itself.
//
// The download may write the version cache only on the strength of such a record, and only when
// it fetched exactly that list: then the entries it did not fetch are vouched for by the check,
// and the ones it fetched by reading them back. Without a record (another process checked, the
// page trimmed the list) nothing is written and the next check scans.
//
// Written by the update and repair checks, read by the download; any thread (one lock inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/compact_manifest.hpp"
#include "records/records.hpp"
#include "update/local_file.hpp"

namespace tavrin {

struct ExpectedFile {
  std::uint64_t size = 0;
  std::string digest;  // lower-case, trimmed: as the checks compare it
};

struct CheckProof {
  std::string version;
  std::vector<FileToDownload> files;   // the answer's list, in its order
  std::vector<ExpectedFile> expected;  // by the index of `files`
};

// Replaces the record of `dir` (none forgets it). A check that cannot prove anything (version
// unknown, a conflicting manifest, a failure) forgets the earlier record.
void record_check_proof(const std::filesystem::path& dir, std::shared_ptr<const CheckProof> proof);

// The latest record of `dir`, or none.
std::shared_ptr<const CheckProof> latest_check_proof(const std::filesystem::path& dir);

// Forgets the record of `dir` if it is still `proof` (a newer check's record stays).
void forget_check_proof(const std::filesystem::path& dir, const CheckProof* proof);

// Whether two entries of the manifest (in either list, or both) share a normalised path but
// differ in size or digest: no installation can match both, so nothing may vouch for the
// manifest. `items` are the manifest's entries as the checks prepare them (normalised path and
// digest text), gameFiles first, then updates, in the order of `manifest`'s lists.
bool has_conflicting_entries(const CompactManifest& manifest, const std::vector<PathToCheck>& items);

}  // namespace tavrin
