// The helpers above the platform seam: hashing a file, the launcher's small files, paths in
// messages, and where the launcher directory is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/display_path.hpp"
#include "common/file_hash.hpp"
#include "common/launcher_dir.hpp"
#include "common/small_file.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(FileHash, DigestsSizesAndWhatIsNoFile) {
  test::TempDir dir;
  test::write_file(dir / "hello", "hello");
  test::write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  const FileHash hello = hash_file(dir / "hello");
  EXPECT_EQ(hello.status, FileHash::Status::Ok);
  EXPECT_EQ(digest_text(hello.digest), "fb0077f9");  // xxhsum -H0
  EXPECT_EQ(hello.size, 5u);
  EXPECT_EQ(digest_text(hash_file(dir / "empty").digest), "02cc5d05");
  EXPECT_EQ(hash_file(dir / "absent").status, FileHash::Status::Missing);
  EXPECT_EQ(hash_file(dir / "folder").status, FileHash::Status::Missing);
  EXPECT_EQ(hash_file("/proc/self/mem").status, FileHash::Status::Error);  // a read that fails even for root
}

TEST(SmallFile, LimitsAndThingsThatAreNotFiles) {
  test::TempDir dir;
  ASSERT_TRUE(write_small_file(dir / "f", "12345"));
  EXPECT_EQ(read_small_file(dir / "f", 5), "12345");
  EXPECT_EQ(read_small_file(dir / "f", 4), std::nullopt);  // larger than the limit
  EXPECT_EQ(read_small_file(dir / "absent", 5), std::nullopt);
  // A pipe is neither read nor written, and neither waits on it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(read_small_file(dir / "pipe", 5), std::nullopt);
  EXPECT_EQ(write_small_file(dir / "pipe", "x").error(), "not a regular file");
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_FALSE(write_small_file(dir / "no-folder" / "f", "x"));
}

TEST(DisplayPath, InvalidBytesShowAsReplacementCharacters) {
  EXPECT_EQ(display_path("/games/w\xFFow/a"), "/games/w\xEF\xBF\xBDow/a");
  EXPECT_EQ(display_path("/games/\xC3\xA4"), "/games/\xC3\xA4");
}

TEST(LauncherDir, TheExecutablesFolder) {
  // The test program's own folder; the fallback is not asked.
  auto dir = resolve_launcher_dir([]() -> Result<fs::path> { return fail("not asked"); });
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(fs::exists(*dir / fs::path(TAVRIN_TEST_PROGRAM).filename())) << *dir;
}

}  // namespace
}  // namespace tavrin
