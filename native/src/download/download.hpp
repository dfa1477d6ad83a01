// The download command: fetches the files that a check selected into the launcher directory,
// one after another, streaming each body straight into its file, with progress events, a
// speed limit and cancellation. A run blocks its calling thread (a task-pool worker) from
// start to end; one run at a time per launcher folder.
#pragma once

#include <string_view>

#include "base/env.hpp"
#include "base/result.hpp"
#include "common/app.hpp"
#include "folder/launcher_folder.hpp"
#include "records/records.hpp"

namespace tavrin::download {

inline constexpr std::string_view kAlreadyRunning = "A download is already running";
// Another process holds the launcher directory's lock file.
inline constexpr std::string_view kFolderBusyText = "Another launcher is updating this folder";
inline constexpr std::string_view kCancelledText = "Download cancelled";
inline constexpr std::string_view kOutsideText = "Refusing to write outside the launcher directory: ";
// Followed by the path with its control characters escaped.
inline constexpr std::string_view kControlText = "Refusing a path with control characters: ";
// Followed by the path as listed: where names follow Windows' rules, one that cannot be stored.
inline constexpr std::string_view kWindowsNameText = "The server lists a name Windows cannot store: ";
// Followed by the path as listed: the version cache, the lock file, the check log, a part file
// or the launcher itself (folder/own_files.hpp) are never written as game files.
inline constexpr std::string_view kLauncherFileText = "The server lists the launcher's own file: ";

// One run of download_updates into `folder`. The folder's cancel flag is cleared at the start,
// tested before each file, while a request waits or streams (the version asked for after the
// last file included), and in the throttle's sleep; a raised flag ends the run within about a
// second. Answers null or the error text; sends
// "download-progress" and "download-complete" events through `app`. Time is `env`'s.
// Before anything is requested, every listed path is refused that would reach outside the folder,
// holds a control character, cannot be stored on this system or names one of the launcher's own
// files (the texts above, naming the first such path). Before anything is written: the bytes
// still to write must fit the free space of each disk they go to (a folder linked to another disk
// counts there), and the folder's lock file (kLockFileName) must be free, else kFolderBusyText.
// The version cache is removed before the first file is replaced and written again only as
// CheckProof describes. Each file is downloaded beside its path (kPartFileSuffix), checked against
// its entry's size, digest and (when the list names one) SHA-256 as it streams, and renamed over
// the path only when it matches: the path holds its old file or the new one, whole, however the
// run ends. With a release key in the settings every entry must name a SHA-256, else the run ends
// before any game file is requested; entries no check listed are learned from a verified release.
// What arrived stays in the part file: the next attempt — after a failure another try may mend
// (download/retry.hpp), or a later run, even of another process — asks for the rest (Range, and
// If-Range with the validator this run was given by the same source). A 200 starts the file over; a part that does
// not check out is dropped and the file fetched whole, once. Between attempts the run waits as
// `env.retry` says, sending progress events whose `status` says why and for how long; the waits
// count neither in the speed figure nor in the speed limit. A game file's transfer has no total
// time limit.
// Where a file comes from: the server host first, then each mirror of the release that vouched
// for its entry, in the signed order. A source is left for the next after a failure that another
// try there cannot mend (an HTTP error such as 404 or 403, a refused certificate or redirect, a
// body that is not the listed file) or once its passing failures (cuts, silence, 5xx, busy) have
// used up their retries; a failure of the launcher's own disk ends the run at once. When every
// source has failed, the run fails with the last one's text. The version file and the list come
// from the server host only.
// A file that the latest check in this process listed, and that already matches that entry on
// the disk, is counted as done without a request (so a retry fetches only what is still missing).
// The list is matched with the check's as a set: its order does not matter.
// No body is taken past its listed size. While a run is going on in the folder, another call
// answers kAlreadyRunning at once and touches nothing.
// With `failure_kind`, a failed run names there what kind of failure the source's ended it with
// (base/failure_kind.hpp; empty for the launcher's own or one of no named kind).
Result<std::nullptr_t> download_updates(App& app, LauncherFolder& folder, const Env& env,
                                        const DownloadUpdatesArgs& args, std::string* failure_kind = nullptr);

}  // namespace tavrin::download
