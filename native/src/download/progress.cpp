/*
 * Builds the three progress reports from one shared base, which copies the run's and the file's
 * counters and derives the speed. Each report then overrides the file index, the file total or the
 * percentage. The other helpers turn settings, instants and byte counts into the figures the run
 * needs for its speed limit and its report timing.
 */
#include "download/progress.hpp"

#include <cmath>

namespace tavrin::download {
namespace {

double percent(double part, double whole) { return part / whole * 100.0; }

DownloadProgress base(const RunCounters& run, const FileCounters& file, double elapsed) {
  DownloadProgress p;
  p.currentFileIndex = file.index;
  p.totalFiles = run.total_files;
  p.currentFilePath = file.path ? *file.path : std::string();
  p.currentFileBytes = file.bytes;
  p.currentFileTotal = file.announced;
  p.totalBytesToDownload = run.total_bytes;
  p.totalBytesDownloaded = run.downloaded;
  // Bytes of files found in place are left out, so a run that skips most of its files does not
  // count their sizes as speed.
  p.speedBytesPerSec = average_speed(run.downloaded - run.in_place, elapsed);
  return p;
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1ull << 30, " GB"}, {1ull << 20, " MB"}, {1ull << 10, " KB"}};
  for (const auto& u : kUnits) {
    if (bytes < u.size) continue;
    // Hundredths, rounded half up on the exact quotient.
    const unsigned __int128 h = (static_cast<unsigned __int128>(bytes) * 100 + u.size / 2) / u.size;
    const auto whole = static_cast<std::uint64_t>(h / 100);
    const auto frac = static_cast<unsigned>(h % 100);
    return std::to_string(whole) + (frac < 10 ? ".0" : ".") + std::to_string(frac) + u.name;
  }
  return std::to_string(bytes) + " B";
}

std::optional<double> speed_limit_rate(std::optional<double> megabytes_per_second) {
  // Written as !(x > 0) so that NaN turns the limit off, as zero and negative values do.
  if (!megabytes_per_second || !(*megabytes_per_second > 0.0)) return std::nullopt;
  return *megabytes_per_second * 1048576.0;
}

double seconds_between(Clock::Instant from, Clock::Instant to) {
  const auto d = to - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  // The remainder is under a second, so converting it to double keeps every nanosecond.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

double average_speed(std::uint64_t downloaded, double elapsed_seconds) {
  return elapsed_seconds > 0.0 ? static_cast<double>(downloaded) / elapsed_seconds : 0.0;
}

DownloadProgress at_file_start(const RunCounters& run, const FileCounters& file, double elapsed) {
  DownloadProgress p = base(run, file, elapsed);
  p.currentFileBytes = 0;
  // Whole files, even when bytes are known: the start of a file is a file-count milestone.
  p.overallPercent = percent(static_cast<double>(file.index), static_cast<double>(run.total_files));
  return p;
}

DownloadProgress at_chunk(const RunCounters& run, const FileCounters& file, double elapsed) {
  DownloadProgress p = base(run, file, elapsed);
  p.overallPercent = run.total_bytes > 0
                         ? percent(static_cast<double>(run.downloaded), static_cast<double>(run.total_bytes))
                         : percent(static_cast<double>(file.index), static_cast<double>(run.total_files));
  return p;
}

DownloadProgress at_file_end(const RunCounters& run, const FileCounters& file, double elapsed) {
  DownloadProgress p = base(run, file, elapsed);
  p.currentFileIndex = file.index + 1;
  // Without a Content-Length, the file's total is taken as the bytes written, so a finished file
  // shows as complete.
  p.currentFileTotal = file.announced ? *file.announced : file.bytes;
  p.overallPercent = run.total_bytes > 0
                         ? percent(static_cast<double>(run.downloaded), static_cast<double>(run.total_bytes))
                         : percent(static_cast<double>(file.index + 1), static_cast<double>(run.total_files));
  return p;
}

bool chunk_report_due(Clock::Instant last, Clock::Instant now) {
  // The cast truncates, so 999 ms after the last report is not yet due.
  return std::chrono::duration_cast<std::chrono::seconds>(now - last).count() >= 1;
}

std::chrono::nanoseconds throttle_wait(std::optional<double> rate, std::uint64_t downloaded,
                                       double elapsed_seconds) {
  if (!rate) return std::chrono::nanoseconds::zero();
  const double target = static_cast<double>(downloaded) / *rate;
  // The negation makes a NaN target wait nothing. Example: a rate of 1,048,576 with 2,097,152
  // bytes downloaded at 1.5 s gives a target of 2.0 s and a wait of 500,000,000 ns.
  if (!(target > elapsed_seconds)) return std::chrono::nanoseconds::zero();
  const double wait = target - elapsed_seconds;  // may be +inf for an absurdly small rate
  const double longest = static_cast<double>(kLongestThrottleWait.count());
  if (!(wait < longest)) return kLongestThrottleWait;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(wait * 1e9)));
}

}  // namespace tavrin::download
