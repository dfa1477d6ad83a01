// The download's pure pieces: progress values, the report gate, the throttle's wait, the waits
// between attempts, download addresses and the rule that keeps paths inside the launcher directory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "download/locations.hpp"
#include "download/progress.hpp"
#include "download/retry.hpp"

namespace tavrin::download {
namespace {

using namespace std::chrono_literals;

TEST(DownloadProgressValues, FileStartCountsFilesChunkAndEndCountBytes) {
  const std::string path = "Data/a.MPQ";
  RunCounters run{.total_files = 4, .total_bytes = 1000, .downloaded = 250};
  FileCounters file{.index = 1, .path = &path, .announced = std::nullopt, .bytes = 50};

  auto start = at_file_start(run, file, 2.0);
  EXPECT_EQ(start.currentFileIndex, 1u);
  EXPECT_EQ(start.currentFileBytes, 0u);  // nothing of this file is counted at its start
  EXPECT_EQ(start.currentFileTotal, std::nullopt);
  EXPECT_DOUBLE_EQ(start.overallPercent, 25.0);  // 1 of 4 files, though bytes are known
  EXPECT_DOUBLE_EQ(start.speedBytesPerSec, 125.0);
  EXPECT_EQ(start.currentFilePath, path);

  auto chunk = at_chunk(run, file, 2.0);
  EXPECT_EQ(chunk.currentFileIndex, 1u);
  EXPECT_EQ(chunk.currentFileBytes, 50u);
  EXPECT_EQ(chunk.currentFileTotal, std::nullopt);
  EXPECT_DOUBLE_EQ(chunk.overallPercent, 25.0);  // 250 of 1000 bytes

  auto end = at_file_end(run, file, 2.0);
  EXPECT_EQ(end.currentFileIndex, 2u);
  EXPECT_EQ(end.currentFileTotal, 50u);  // no announced length: the bytes written
  file.announced = 80;
  EXPECT_EQ(at_file_end(run, file, 2.0).currentFileTotal, 80u);
  EXPECT_EQ(at_chunk(run, file, 2.0).currentFileTotal, 80u);

  // Nothing to count in bytes: the chunk and end fall back to file counts.
  run.total_bytes = 0;
  EXPECT_DOUBLE_EQ(at_chunk(run, file, 2.0).overallPercent, 25.0);
  EXPECT_DOUBLE_EQ(at_file_end(run, file, 2.0).overallPercent, 50.0);

  // More bytes than announced go past 100, unclamped.
  run.total_bytes = 200;
  EXPECT_DOUBLE_EQ(at_file_end(run, file, 2.0).overallPercent, 125.0);
  EXPECT_DOUBLE_EQ(at_chunk(run, file, 0.0).speedBytesPerSec, 0.0);
}

TEST(DownloadProgressValues, ElapsedAndGate) {
  const Clock::Instant t0{};
  EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 2s + 500ms), 2.5);
  EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 1ns), 1e-9);
  EXPECT_FALSE(chunk_report_due(t0, t0));
  EXPECT_FALSE(chunk_report_due(t0, t0 + 999'999'999ns));
  EXPECT_TRUE(chunk_report_due(t0, t0 + 1s));
  EXPECT_TRUE(chunk_report_due(t0, t0 + 7s));
}

// The free-space text shows sizes as the page does (format.js): ties round up as toFixed does.
TEST(DownloadSizes, ShownAsThePageShowsThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.00 KB"},         {1179648, "1.13 MB"},
      {62914560, "60.00 MB"}, {317310894, "302.61 MB"}, {1610612736, "1.50 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
  EXPECT_EQ(saturating_add(UINT64_MAX, 2), UINT64_MAX);
}

TEST(DownloadThrottle, WaitsForTheRunsCumulativeBudget) {
  EXPECT_EQ(speed_limit_rate(std::nullopt), std::nullopt);
  EXPECT_EQ(speed_limit_rate(0.0), std::nullopt);
  EXPECT_EQ(speed_limit_rate(-1.0), std::nullopt);
  EXPECT_EQ(speed_limit_rate(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(speed_limit_rate(0.5), 524288.0);  // megabytes of 1,048,576 bytes
  EXPECT_EQ(speed_limit_rate(2.0), 2097152.0);

  const auto rate = speed_limit_rate(0.5);
  EXPECT_EQ(throttle_wait(std::nullopt, 1u << 30, 0.0), 0ns);
  EXPECT_EQ(throttle_wait(rate, 1048576, 0.0), 2s);  // 1 MiB at 0.5 MB/s: 2 s after start
  EXPECT_EQ(throttle_wait(rate, 1048576, 1.25), 750ms);
  EXPECT_EQ(throttle_wait(rate, 1048576, 2.0), 0ns);
  EXPECT_EQ(throttle_wait(rate, 1048576, 9.0), 0ns);  // behind: credit, no wait
  EXPECT_EQ(throttle_wait(rate, 1, 0.0), 1907ns);     // 1/524288 s, rounded to nanoseconds

  // An absurdly small limit waits no longer than the request's own time limit.
  EXPECT_EQ(throttle_wait(speed_limit_rate(1e-300), 1, 0.0), kLongestThrottleWait);
  EXPECT_EQ(throttle_wait(speed_limit_rate(5e-324), 1u << 20, 0.0), kLongestThrottleWait);
}

// Every entry has a request of its own: nothing of its path is trimmed, dropped or read as a
// query, a fragment or an escape, so no entry can fetch another entry's file.
TEST(DownloadAddresses, EachPathIsRequestedAsItIs) {
  const std::string base = "https://h.example:8443/downloads";
  struct Case {
    const char *source, *path, *text, *request;
  };
  const Case cases[] = {
      {"updates", "Data\\patch.MPQ", "https://h.example:8443/downloads/updates/Data/patch.MPQ",
       "https://h.example:8443/downloads/updates/Data/patch.MPQ"},
      // Empty and "." segments go, as they do for the file on disk: one file, one address.
      {"game-files", "\\\\Data//x.bin", "https://h.example:8443/downloads/game-files/Data/x.bin",
       "https://h.example:8443/downloads/game-files/Data/x.bin"},
      {"game-files", "Data/My Addon/\xC3\xA4.txt",
       "https://h.example:8443/downloads/game-files/Data/My Addon/\xC3\xA4.txt",
       "https://h.example:8443/downloads/game-files/Data/My%20Addon/%C3%A4.txt"},
      {"game-files", "Wow.exe ", "https://h.example:8443/downloads/game-files/Wow.exe ",
       "https://h.example:8443/downloads/game-files/Wow.exe%20"},
      {"game-files", " Wow.exe", nullptr, "https://h.example:8443/downloads/game-files/%20Wow.exe"},
      {"game-files", "tab\there\n", nullptr, "https://h.example:8443/downloads/game-files/tab%09here%0A"},
      {"game-files", "a\"<>`{}|^[]'%41+;.txt", nullptr,
       "https://h.example:8443/downloads/game-files/a%22%3C%3E%60%7B%7D%7C%5E%5B%5D%27%2541%2B%3B.txt"},
      {"game-files", "q?x=a b#frag", nullptr, "https://h.example:8443/downloads/game-files/q%3Fx%3Da%20b%23frag"},
      {"game-files", "a/./b/%2E/c", nullptr, "https://h.example:8443/downloads/game-files/a/b/%252E/c"},
      {"game-files", "a/b/.", nullptr, "https://h.example:8443/downloads/game-files/a/b"},
      {"game-files", "a/../../updates/x", nullptr, "https://h.example:8443/downloads/game-files/updates/x"},
      {"game-files", "", "https://h.example:8443/downloads/game-files/",
       "https://h.example:8443/downloads/game-files/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = download_url(base, c.source, c.path);
    if (c.text) {
      EXPECT_EQ(url.text, c.text);
    }
    EXPECT_EQ(url.request, c.request);
  }
  EXPECT_EQ(browser_url("https://h/downloads/game-files/a/%2e%2E/b"), "https://h/downloads/game-files/b");
  EXPECT_EQ(browser_url("https://h"), "https://h/");
}

TEST(RetryWaits, StepsDoubleToTheirCapBusyHostsAreHeardAndEveryBudgetEnds) {
  const RetryLimits limits;  // 8 tries, 1 s doubling to 30 s, 10 minutes of busy hosts
  RetryState lost;
  std::vector<long long> seconds;
  while (auto wait = next_wait(limits, FailureKind::Lost, std::nullopt, 0.5, lost)) seconds.push_back(wait->count() / 1000);
  EXPECT_EQ(seconds, (std::vector<long long>{1, 2, 4, 8, 16, 30, 30}));  // the eighth failure is the last
  // The jitter spreads a step over ±25 %, and a Retry-After over up to a quarter more, never less.
  RetryState a, b;
  EXPECT_EQ(next_wait(limits, FailureKind::ServerError, std::nullopt, 0.0, a), 750ms);
  EXPECT_EQ(next_wait(limits, FailureKind::ServerError, std::nullopt, 1.0, b), 1250ms);
  RetryState busy;
  EXPECT_EQ(next_wait(limits, FailureKind::Busy, 12s, 0.0, busy), 12s);
  EXPECT_EQ(next_wait(limits, FailureKind::Busy, 12s, 1.0, busy), 15s);
  EXPECT_EQ(next_wait(limits, FailureKind::Busy, 0s, 0.0, busy), 750ms);  // "now" is not a storm
  // Busy answers do not use up the tries of a bad line; their budget is the run's ten minutes.
  EXPECT_EQ(busy.failures, 0);
  EXPECT_EQ(next_wait(limits, FailureKind::Busy, 3600s, 0.0, busy), std::nullopt);
  RetryState patient;
  int answers = 0;
  while (next_wait(limits, FailureKind::Busy, 5s, 0.0, patient)) ++answers;
  EXPECT_EQ(answers, 120);
  RetryState never;
  EXPECT_EQ(next_wait(limits, FailureKind::Permanent, std::nullopt, 0.5, never), std::nullopt);
  EXPECT_EQ(kind_of_status(404), FailureKind::Permanent);
  EXPECT_EQ(kind_of_status(429), FailureKind::Busy);
  EXPECT_EQ(kind_of_status(504), FailureKind::ServerError);
  EXPECT_EQ(waiting_text(FailureKind::Lost, true, 3100ms), "Connection lost \u2014 resuming in 4 s");
  EXPECT_EQ(waiting_text(FailureKind::Busy, false, 12s), "Server busy \u2014 retrying in 12 s");
}

}  // namespace
}  // namespace tavrin::download
