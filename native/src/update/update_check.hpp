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

#include "app.hpp"
#include "common/result.hpp"
#include "records/compact_manifest.hpp"
#include "records/records.hpp"
#include "update/check_log.hpp"
#include "update/check_proof.hpp"

namespace tavrin {

inline constexpr std::string_view kGameFilesSource = "game-files";
inline constexpr std::string_view kUpdatesSource = "updates";

struct VerificationOutcome {
  std::vector<FileToDownload> filesToDownload;
  std::uint64_t filesNeedingUpdate = 0;
  std::vector<ExpectedFile> expected;  // size and digest of each of filesToDownload
  bool conflicting = false;            // see has_conflicting_entries: nothing may vouch for it
};

// Hashes every entry (gameFiles, then updates, each in manifest order, duplicates included),
// writes the version cache when nothing differs, `server_version` is known and no two entries
// of one path disagree, then rewrites the
// check log stamped with `clock()` taken at the end of the scan. Blocking; both writes are best
// effort and silent.
// The manifest's paths and hashes are rewritten in place (normalised, lower-cased) on the way.
VerificationOutcome verify_distribution(
    CompactManifest& manifest, const std::filesystem::path& dir,
    const std::optional<std::string>& server_version,
    std::chrono::system_clock::time_point (*clock)() = &std::chrono::system_clock::now);

// The update check: the version shortcut, or the "update-check-phase" event, the manifest and
// a verification pass, whose outcome is recorded for the download (check_proof.hpp) when the
// server's version is known. The error texts are the command's.
Result<UpdateCheckResult> check_for_updates(App& app);

// The repair check: deletes the version cache, fetches the server's version (a failure only
// means "unknown") and the manifest, and selects every entry (mode exactly "full") or the
// entries whose local file differs (any other mode). No event, no log, no version cache write;
// its outcome is recorded for the download as the update check's is.
Result<UpdateCheckResult> repair_check(App& app, const RepairCheckArgs& args);

}  // namespace tavrin
