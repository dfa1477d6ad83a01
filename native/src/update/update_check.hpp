// Which files of the game client must be fetched: the update check (with its version shortcut)
// and the repair check. Both run as background commands on the dispatcher's task pool; the
// update check hands its file work to a blocking task of its own, the repair check hashes on
// its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/result.hpp"
#include "common/app.hpp"
#include "folder/launcher_folder.hpp"
#include "records/compact_manifest.hpp"
#include "records/records.hpp"
#include "records/shared_list.hpp"

namespace tavrin {

inline constexpr std::string_view kGameFilesSource = "game-files";
inline constexpr std::string_view kUpdatesSource = "updates";

// Its lists are shared, never copied, by the answer and the record a check makes of it.
struct VerificationOutcome {
  SharedList<FileToDownload> filesToDownload;
  std::uint64_t filesNeedingUpdate = 0;
  SharedList<ExpectedFile> expected;  // size and digest of each of filesToDownload
  bool conflicting = false;            // see has_conflicting_entries: nothing may vouch for it
  std::uint64_t total_files = 0;       // every entry of the manifest
  std::uint64_t total_bytes = 0;       // their listed sizes, saturating
  std::shared_ptr<const ReleasePaths> release_paths;  // every contained path of the manifest
};

// Hashes every entry (gameFiles, then updates, each in manifest order, duplicates included; with
// `signed_release`, by its SHA-256 as well as its digest), rewrites the check log stamped with the
// clock's calendar time taken at the end of the scan, and, when nothing differs, `server_version`
// is known, no two entries of one file disagree and the folder's lock can be had (never while
// another launcher holds it), completes the release in the folder: the files an earlier release
// installed and this one dropped are removed (unless `keep_dropped_files`), then the version
// cache is written. Blocking; every write is best effort and silent. With `progress_to`, the
// hashing sends "check-progress" events there. The manifest's paths and hashes are rewritten in
// place (normalised, lower-cased) on the way.
VerificationOutcome verify_distribution(
    CompactManifest& manifest, const LauncherFolder& folder,
    const std::optional<std::string>& server_version, Clock& clock, App* progress_to = nullptr,
    bool signed_release = false, bool keep_dropped_files = false);

// The update check: the version shortcut, or the "update-check-phase" event, the manifest and
// a verification pass (with "check-progress" events while it lasts), whose outcome is recorded
// for the download (LauncherFolder::record_check) when the server's version is known. Known means
// fetched and bound to the manifest fetched: the version file names that manifest's digest and
// size, or (from an older publisher, naming none) holds the same label when asked again after
// the manifest. With a release key in the settings the check refuses, as its error and before any
// manifest request, a version file that is missing, unsigned, wrongly signed, expired by the
// Env's calendar or older than the newest release the folder accepted (which a passing one
// becomes); then, before hashing, a manifest whose bytes are not the signed ones or that names
// no SHA-256 for some entry. A refusal forgets the folder's earlier record. The error texts are
// the command's.
// With `failure_kind`, a failure names its kind there when it has one (base/failure_kind.hpp).
Result<UpdateCheckResult> check_for_updates(App& app, LauncherFolder& folder, const Env& env,
                                            std::string* failure_kind = nullptr);

// The repair check: deletes the version cache (unless another launcher holds the folder's lock:
// its run owns the cache), fetches the server's version (a failure or a
// version not bound to the manifest only means "unknown") and the manifest, and selects every entry (mode exactly "full") or the
// entries whose local file differs (any other mode). No event but the hashing's
// "check-progress", no log, no version cache write; its outcome is recorded for the download as
// the update check's is. With a release key it refuses what the update check refuses.
Result<UpdateCheckResult> repair_check(App& app, LauncherFolder& folder, const Env& env,
                                       const RepairCheckArgs& args, std::string* failure_kind = nullptr);

}  // namespace tavrin
