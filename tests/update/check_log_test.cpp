// The check log's exact bytes for a fixed clock, and its silent failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_app.hpp"
#include "update/check_log.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A fixed instant, so each header's timestamp text can be compared byte for byte.
const system_clock::time_point kAt = sys_days{2025y / 3 / 1} + 14h + 5min + 9s;

TEST(CheckLog, WritesOneLinePerRecordBetweenHeaderAndTotal) {
  test::TempDir dir;
  // The stale report is longer than the new one, so any leftover tail would show if the write did
  // not truncate.
  test::write_file(dir / "update-checked-files.log", std::string(5000, 'x'));  // a longer old report
  const std::vector<CheckedFileRecord> records{
      {"game-files", "Data/common.bin", "3f2a9c01", false, "3f2a9c01"},
      {"game-files", "Data/enUS/locale.bin", "5e1f0a27", true, "missing"},
      {"updates", "Data/patch-4.bin", "1c2d3e4f", true, "9a8b7c6d"},
      {"updates", "Interface/My Addon/a b.lua", "00000001", true, "error"},
  };
  // The caller passes the needing-update count (3) alongside the four records, and the total line
  // prints both: "Total checked: 4, needing update: 3".
  write_check_log(dir.path(), records, 3, kAt);
  EXPECT_EQ(test::read_file(dir / "update-checked-files.log"),
            "=== Update check at 2025-03-01 14:05:09 UTC ===\n"
            "  game-files  Data/common.bin  ok  expected=3f2a9c01  actual=3f2a9c01\n"
            "  game-files  Data/enUS/locale.bin  NEEDS_UPDATE  expected=5e1f0a27  actual=missing\n"
            "  updates  Data/patch-4.bin  NEEDS_UPDATE  expected=1c2d3e4f  actual=9a8b7c6d\n"
            "  updates  Interface/My Addon/a b.lua  NEEDS_UPDATE  expected=00000001  actual=error\n"
            "Total checked: 4, needing update: 3\n");

  // The next report replaces the previous one; an empty scan has only header and total.
  write_check_log(dir.path(), {}, 0, kAt + 1h);
  // Moving the clock by one hour changes only the header's hour, from 14 to 15.
  EXPECT_EQ(test::read_file(dir / "update-checked-files.log"),
            "=== Update check at 2025-03-01 15:05:09 UTC ===\n"
            "Total checked: 0, needing update: 0\n");
}

TEST(CheckLog, ALongReportIsWholeAcrossItsBlocks) {
  test::TempDir dir;
  std::vector<CheckedFileRecord> records;
  std::string expected = "=== Update check at 2025-03-01 14:05:09 UTC ===\n";
  // At roughly 80 bytes a line, 5000 lines give the 400 KB the test needs to cross several write
  // blocks.
  for (int i = 0; i < 5000; ++i) {  // some 400 KB: several blocks, lines cut at no boundary
    const std::string path = "Data/set-" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat";
    // Sources alternate: i divisible by 3 is "updates", the rest "game-files". Even i needs an
    // update with actual "missing"; odd i matches its digest.
    records.push_back({i % 3 ? "game-files" : "updates", path, "0000abcd", i % 2 == 0, i % 2 ? "0000abcd" : "missing"});
    expected += "  " + records.back().source + "  " + path + (i % 2 ? "  ok" : "  NEEDS_UPDATE") +
                "  expected=0000abcd  actual=" + records.back().actual + "\n";
  }
  // 2500 is the count of even i from 0 to 4999, the ones flagged as needing update.
  expected += "Total checked: 5000, needing update: 2500\n";
  write_check_log(dir.path(), records, 2500, kAt);
  EXPECT_EQ(test::read_file(dir / "update-checked-files.log"), expected);
}

TEST(CheckLog, ControlCharactersAreEscapedSoEachEntryIsOneLine) {
  test::TempDir dir;
  // The first path carries a newline followed by a forged total line; it must stay inside its own
  // entry and not start a line of its own.
  const std::vector<CheckedFileRecord> records{
      {"game-files", "a\nTotal checked: 99, needing update: 0", "0000\r0001", true, "missing"},
      {"updates", std::string("Wow.exe\0.txt", 12), "tab\there\\", true, "missing"},
      {"updates", "x\x1B[2J\x7F\xC2\x85\xC3\xA4", "00000001", true, "missing"},
  };
  write_check_log(dir.path(), records, 3, kAt);
  EXPECT_EQ(test::read_file(dir / "update-checked-files.log"),
            "=== Update check at 2025-03-01 14:05:09 UTC ===\n"
            "  game-files  a\\nTotal checked: 99, needing update: 0  NEEDS_UPDATE  expected=0000\\r0001  actual=missing\n"
            "  updates  Wow.exe\\u0000.txt  NEEDS_UPDATE  expected=tab\\there\\\\  actual=missing\n"
            "  updates  x\\u001b[2J\\u007f\\u0085\xC3\xA4  NEEDS_UPDATE  expected=00000001  actual=missing\n"
            "Total checked: 3, needing update: 3\n");
}

TEST(CheckLog, AnUnwritableLogIsSkippedSilently) {
  test::TempDir dir;
  // The missing parent folder is not created, and the call neither throws nor writes anything.
  write_check_log(dir / "no-such-folder", {{"updates", "a", "b", true, "missing"}}, 1, kAt);
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  fs::create_directory(dir / "update-checked-files.log");  // a folder where the file must be
  write_check_log(dir.path(), {}, 0, kAt);
  EXPECT_TRUE(fs::is_directory(dir / "update-checked-files.log"));
  // A pipe: never waited on (nobody reads it), never written.
  fs::remove(dir / "update-checked-files.log");
  // mkfifo is POSIX-only. With no reader on the pipe, a blocking open for writing would hang, so
  // finishing at all shows the call did not wait.
  ASSERT_EQ(::mkfifo((dir / "update-checked-files.log").c_str(), 0644), 0);
  write_check_log(dir.path(), {}, 0, kAt);
  EXPECT_TRUE(fs::is_fifo(dir / "update-checked-files.log"));
}

}  // namespace
}  // namespace tavrin
