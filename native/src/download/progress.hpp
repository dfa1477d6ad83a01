// The arithmetic of a download run's progress events and speed limit, kept free of clocks and
// I/O: callers pass the instants and byte counts. Used by the download command on its own
// thread; every function is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/arithmetic.hpp"
#include "base/env.hpp"
#include "records/records.hpp"

namespace tavrin::download {

// The speed cap in bytes per second: megabytes of 1,048,576 bytes per second. Absent, zero,
// negative (and NaN) mean no cap.
std::optional<double> speed_limit_rate(std::optional<double> megabytes_per_second);

// Seconds between two instants as a float: whole seconds plus nanoseconds / 1e9.
double seconds_between(Clock::Instant from, Clock::Instant to);

// The run's average speed: downloaded / elapsed, 0 while no time has passed.
double average_speed(std::uint64_t downloaded, double elapsed_seconds);

// What one run knows when it reports: its totals and how far it got.
struct RunCounters {
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded = 0;  // fetched, plus the sizes of files found already in place
  std::uint64_t in_place = 0;    // the part of `downloaded` that was not fetched (not speed)
};

// What the run knows of the file in hand.
struct FileCounters {
  std::uint64_t index = 0;
  const std::string* path = nullptr;          // the entry's path as received
  std::optional<std::uint64_t> announced;     // the response's Content-Length
  std::uint64_t bytes = 0;                    // written so far
};

// The three reports of a file. Percentages are not clamped: more bytes than the sizes
// announced take them past 100.
DownloadProgress at_file_start(const RunCounters& run, const FileCounters& file, double elapsed);
DownloadProgress at_chunk(const RunCounters& run, const FileCounters& file, double elapsed);
DownloadProgress at_file_end(const RunCounters& run, const FileCounters& file, double elapsed);

// A byte count as the page shows sizes: "302.61 MB", "1.50 GB", "12.00 KB", "512 B" (units of
// 1024, two decimals rounded half up, as the page's toFixed(2) rounds).
std::string format_size(std::uint64_t bytes);

// The chunk report is due once a whole second has passed since the last one of this file
// (or since the file was opened).
bool chunk_report_due(Clock::Instant last, Clock::Instant now);

// The longest the throttle ever waits at once. A wait longer than the request's own time
// limit could only end in a time-out, and absurd caps (a rate of 1e-300) would not fit a
// duration at all.
inline constexpr std::chrono::seconds kLongestThrottleWait{3600};

// How long to hold the transfer back so that `downloaded` bytes are not reached before
// downloaded / rate seconds since the run's start: zero when the limit is off or the run is
// behind its budget; rounded to whole nanoseconds; never more than kLongestThrottleWait.
std::chrono::nanoseconds throttle_wait(std::optional<double> rate, std::uint64_t downloaded,
                                       double elapsed_seconds);

}  // namespace tavrin::download
