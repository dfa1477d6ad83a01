// A check's progress reports: how many go out while the hashing threads feed the meter, and that
// the last one carries the manifest's exact totals whatever the disk held. The clock is a value
// the test moves, so nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_app.hpp"
#include "update/check_progress.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
std::atomic<std::int64_t> g_clock_ns{0};
// Every reading moves the clock on by g_step_ns: each file and block is "slow".
std::atomic<std::int64_t> g_step_ns{0};
class SteppingClock final : public Clock {
 public:
  Instant now() override { return Instant(std::chrono::nanoseconds(g_clock_ns.fetch_add(g_step_ns))); }
  Calendar calendar() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds) override {}
} fake_now;

struct Reports {
  std::mutex m;
  std::vector<CheckProgress> seen;
  CheckProgressMeter::Report sink() {
    return [this](const CheckProgress& p) {
      std::lock_guard lock(m);
      seen.push_back(p);
    };
  }
};

class CheckProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock_ns = 0;
    g_step_ns = 0;
  }
};

TEST_F(CheckProgressTest, ReportsAreBoundedMonotoneAndEndAtTheTotals) {
  // 10,000 files of 100 bytes over 10 s of (fake) time on four threads.
  constexpr std::uint64_t kFiles = 10'000;
  Reports r;
  g_step_ns = std::chrono::nanoseconds(1ms).count();
  CheckProgressMeter meter(kFiles, kFiles * 100, r.sink(), fake_now);
  std::atomic<std::uint64_t> next{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t i; (i = next.fetch_add(1)) < kFiles;) {
        FileTally tally(meter, 100);
        tally.read(60);
        tally.done();
      }
    });
  }
  threads.clear();
  meter.finish();

  // About four a second after the first second: the clock read ~20,000 times at 1 ms a read.
  const double seconds = static_cast<double>(g_clock_ns.load()) / 1e9;
  ASSERT_GE(r.seen.size(), 2u);
  EXPECT_LE(r.seen.size(), static_cast<std::size_t>(seconds * 4) + 2);
  for (std::size_t i = 1; i < r.seen.size(); ++i) {
    EXPECT_GE(r.seen[i].filesChecked, r.seen[i - 1].filesChecked);
    EXPECT_GE(r.seen[i].bytesChecked, r.seen[i - 1].bytesChecked);
  }
  const CheckProgress& last = r.seen.back();
  EXPECT_EQ(last.filesChecked, kFiles);
  EXPECT_EQ(last.totalFiles, kFiles);
  EXPECT_EQ(last.bytesChecked, kFiles * 100);
  EXPECT_EQ(last.totalBytes, kFiles * 100);
}

TEST_F(CheckProgressTest, ACheckWithinASecondReportsNothing) {
  Reports r;
  g_step_ns = std::chrono::nanoseconds(999ms).count() / 4;  // four readings stay under 1 s
  CheckProgressMeter meter(2, 10, r.sink(), fake_now);
  meter.file_done(5);
  meter.file_done(5);
  meter.finish();
  EXPECT_TRUE(r.seen.empty());
}

TEST_F(CheckProgressTest, SizesPastTwoToTheSixtyFourHoldAtTheTotal) {
  Reports r;
  g_step_ns = std::chrono::nanoseconds(2s).count();
  CheckProgressMeter meter(2, UINT64_MAX, r.sink(), fake_now);
  meter.file_done(UINT64_MAX - 1);
  meter.file_done(UINT64_MAX - 1);
  meter.finish();
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().bytesChecked, UINT64_MAX);
  for (const auto& p : r.seen) EXPECT_LE(p.bytesChecked, p.totalBytes);
}

TEST_F(CheckProgressTest, AThrowingReportLeavesTheCheckAlone) {
  g_step_ns = std::chrono::nanoseconds(2s).count();
  CheckProgressMeter meter(1, 1, [](const CheckProgress&) { throw std::runtime_error("gone"); }, fake_now);
  meter.file_done(1);
  meter.finish();
  EXPECT_EQ(meter.reports_sent(), 2u);
}

// The hashing of a real folder: bytes are counted as read, held to each listed size, and the
// files the disk lacks or holds at another size still end the count exactly at the totals.
TEST_F(CheckProgressTest, AScanOfARealFolderEndsAtTheListedTotals) {
  test::TempDir game;
  const std::string big(300'000, 'b');  // several blocks: counted while it is read
  test::write_file(game / "Data/big.bin", big);
  test::write_file(game / "Data/longer.bin", std::string(50, 'l'));   // listed at 10
  test::write_file(game / "Data/shorter.bin", std::string(5, 's'));   // listed at 40
  const std::vector<PathToCheck> items{
      {"Data/big.bin", "00000000", big.size()},
      {"Data/longer.bin", "00000000", 10},
      {"Data/shorter.bin", "00000000", 40},
      {"Data/missing.bin", "00000000", 7},
      {"../outside.bin", "00000000", 3},  // never opened, still counted as done
  };
  const std::uint64_t total = big.size() + 10 + 40 + 7 + 3;
  Reports r;
  g_step_ns = std::chrono::nanoseconds(300ms).count();  // every reading finds a report due
  CheckProgressMeter meter(items.size(), total, r.sink(), fake_now);
  const auto verdicts = check_paths(game.path(), items, &meter);

  ASSERT_EQ(verdicts.size(), items.size());
  ASSERT_GE(r.seen.size(), 2u);
  // One report per block or file at most, plus the last one.
  EXPECT_LE(r.seen.size(), big.size() / kHashBufferSize + 1 + items.size() + 1);
  for (const auto& p : r.seen) EXPECT_LE(p.bytesChecked, total);
  const CheckProgress& last = r.seen.back();
  EXPECT_EQ(last.filesChecked, items.size());
  EXPECT_EQ(last.bytesChecked, total);
  EXPECT_EQ(last.totalBytes, total);
}

TEST_F(CheckProgressTest, AFileFarLargerThanItsEntryDoesNotSilenceTheReports) {
  test::TempDir game;
  test::write_file(game / "grown.bin", std::string(5 * kHashBufferSize, 'g'));  // listed at 1 byte
  Reports r;
  g_step_ns = std::chrono::nanoseconds(300ms).count();
  CheckProgressMeter meter(1, 1, r.sink(), fake_now);
  check_paths(game.path(), {{"grown.bin", "00000000", 1}}, &meter);
  // A report per block read once the first second has passed, though the count stands still.
  EXPECT_GE(r.seen.size(), 3u);
  EXPECT_EQ(r.seen.back().bytesChecked, 1u);
  EXPECT_EQ(r.seen.back().filesChecked, 1u);
}

TEST_F(CheckProgressTest, TheEventIsARecordOfItsOwn) {
  test::TempDir game;
  test::TestApp app(game.path(), Settings{});
  g_step_ns = std::chrono::nanoseconds(2s).count();
  CheckProgressMeter meter(1, 5, check_progress_events(app), fake_now);
  meter.file_done(5);
  meter.finish();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().first, "check-progress");
  EXPECT_EQ(events.back().second, R"({"filesChecked":1,"totalFiles":1,"bytesChecked":5,"totalBytes":5})");
}

}  // namespace
}  // namespace tavrin
