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
#include "records/compact_manifest.hpp"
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
inline constexpr std::string_view kCancelledText = "Download cancelled";
inline constexpr std::string_view kOutsideText = "Refusing to write outside the launcher directory: ";
// Followed by the path with its control characters escaped.
inline constexpr std::string_view kControlText = "Refusing a path with control characters: ";

// What a run received for one file: the bytes written and their XXH32 (seed 0).
struct ReceivedFile {
  std::uint64_t bytes = 0;
  std::uint32_t digest = 0;
};

// Whether every file of a run is listed in `manifest` under its source and normalised path, and
// arrived with exactly the size and the digest (compared as the checks compare) of every entry
// listed there. `received` is by the index of `files`.
bool received_as_listed(const CompactManifest& manifest, const std::vector<FileToDownload>& files,
                        const std::vector<ReceivedFile>& received);

// One run of download_updates. `cancel` is the shared cancel flag: cleared at the start,
// tested before each file and whenever the body stream yields. Answers null or the error
// text; sends "download-progress" and "download-complete" events through `app`.
// The server's version is fetched before the first file; after the last one the version cache
// is written only when that version is still the server's and received_as_listed holds for the
// manifest fetched then.
// While a run is going on, another call answers kAlreadyRunning at once and touches nothing.
Result<std::nullptr_t> download_updates(App& app, std::atomic<bool>& cancel,
                                        const DownloadUpdatesArgs& args,
                                        RunClock& clock = steady_run_clock());

}  // namespace tavrin::download
