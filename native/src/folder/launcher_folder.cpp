#include "folder/launcher_folder.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/small_file.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

// Far above any real version text; a hostile file cannot make the check hold more.
constexpr std::size_t kVersionCacheLimit = 1024 * 1024;

}  // namespace

std::optional<std::string> LauncherFolder::read_version_cache() const {
  // Never waits on a pipe of that name: it must not stall the start-up check.
  const auto text = read_small_file(dir_ / kVersionCacheName, kVersionCacheLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<void> LauncherFolder::write_version_cache(std::string_view version) const {
  if (auto written = write_small_file(dir_ / kVersionCacheName, trim_unicode(version)); !written)
    return fail("Failed to write version cache: " + written.error());
  return {};
}

void LauncherFolder::delete_version_cache() const {
  std::error_code ignored;
  std::filesystem::remove(dir_ / kVersionCacheName, ignored);
}

void LauncherFolder::record_check(std::shared_ptr<const CheckProof> proof) {
  std::lock_guard lock(mutex_);
  proof_ = std::move(proof);
}

void LauncherFolder::replace_check(const CheckProof* proof, std::shared_ptr<const CheckProof> next) {
  std::lock_guard lock(mutex_);
  if (proof_.get() == proof && proof) proof_ = std::move(next);
}

void LauncherFolder::forget_check(const CheckProof* proof) {
  std::lock_guard lock(mutex_);
  if (proof_.get() == proof) proof_.reset();
}

std::shared_ptr<const CheckProof> LauncherFolder::latest_check() const {
  std::lock_guard lock(mutex_);
  return proof_;
}

LauncherFolder::Lock LauncherFolder::try_lock() const {
  auto lock = platform::FolderLock::try_acquire(dir_ / std::string(kLockFileName));
  if (lock) return std::move(*lock);
  if (lock.error() == platform::FolderLock::kHeld) return Busy{};
  return LockFailed{lock.error()};
}

std::optional<std::string> LauncherFolder::write_problem() const {
  const std::filesystem::path probe = dir_ / ("launcher-write-test" + std::string(kPartFileSuffix));
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);  // one a killed launcher left behind
  auto file = platform::File::open(probe, platform::OpenMode::CreateNew);
  if (!file) return file.error().text;
  (void)file->close();
  std::filesystem::remove(probe, ignored);
  return std::nullopt;
}

std::shared_ptr<LauncherFolder> LauncherFolders::at(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  auto& folder = folders_[dir.native()];
  if (!folder) folder = std::make_shared<LauncherFolder>(dir);
  return folder;
}

}  // namespace tavrin
