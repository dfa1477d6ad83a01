// The download command: fetches the files that a check selected into the launcher directory,
// one after another, streaming each body straight into its file, with progress events, a
// speed limit and cancellation. A run blocks its calling thread (a task-pool worker) from
// start to end; one run at a time per process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <string_view>

#include "app.hpp"
#include "common/result.hpp"
#include "download/progress.hpp"
#include "records/records.hpp"

namespace tavrin::download {

// Time as a run sees it: the monotonic clock and the throttle's sleep. Tests replace it to
// check the throttle's and the progress gate's arithmetic without waiting. Used from the
// run's thread only.
class RunClock {
 public:
  virtual ~RunClock() = default;
  virtual Clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds wait) = 0;
};

// steady_clock, and a sleep that blocks only the calling thread.
RunClock& steady_run_clock();

inline constexpr std::chrono::seconds kDownloadTimeLimit{3600};
inline constexpr std::chrono::seconds kVersionRefreshTimeLimit{10};

inline constexpr std::string_view kAlreadyRunning = "A download is already running";
// Another process holds the launcher directory's lock file.
inline constexpr std::string_view kFolderBusyText = "Another launcher is updating this folder";
inline constexpr std::string_view kLockFileName = "launcher.lock";
inline constexpr std::string_view kCancelledText = "Download cancelled";
inline constexpr std::string_view kOutsideText = "Refusing to write outside the launcher directory: ";
// Followed by the path with its control characters escaped.
inline constexpr std::string_view kControlText = "Refusing a path with control characters: ";

// One run of download_updates. `cancel` is the shared cancel flag: cleared at the start,
// tested before each file, while a request waits or streams, and in the throttle's sleep; a
// raised flag ends the run within about a second. Answers null or the error text; sends
// "download-progress" and "download-complete" events through `app`.
// Before anything is written: the bytes still to write must fit the folder's free space, and the
// folder's lock file (kLockFileName) must be free, else kFolderBusyText. The version cache is
// removed before the first byte is written and written again only as check_proof.hpp describes.
// A file that the latest check in this process listed, and that already matches that entry on
// the disk, is counted as done without a request (so a retry fetches only what is still missing).
// No body is taken past its listed size. While a run is going on in this process, another call
// answers kAlreadyRunning at once and touches nothing.
Result<std::nullptr_t> download_updates(App& app, std::atomic<bool>& cancel,
                                        const DownloadUpdatesArgs& args,
                                        RunClock& clock = steady_run_clock());

}  // namespace tavrin::download
