/*
 * Backs one folder's object: the version cache and the release sequence live in small files under
 * `dir_`, read with size limits so a hostile or odd file cannot stall or swell a check. The latest
 * check's record sits behind `mutex_`; a download reads it with latest_check and later swaps or
 * drops it with replace_check or forget_check, which act only while the record is still the
 * pointer the caller saw. LauncherFolders hands out one shared object per path spelling, so every
 * command on a folder shares that record, the run slot and the cancel flag.
 */
#include "folder/launcher_folder.hpp"

#include <cstdint>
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
  // Invalid UTF-8 and text that trims to nothing both read as no cache, so a later check scans as
  // if none had been written.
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

// Only a regular file is read; a missing file is no number, not a failure. When symlink_status
// itself errs, the type test below is skipped and the read is attempted.
Result<std::optional<std::uint64_t>> LauncherFolder::read_highest_sequence() const {
  const auto path = dir_ / kReleaseSequenceName;
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) return std::optional<std::uint64_t>();
  if (!ec && type != std::filesystem::file_type::regular) {
    std::string_view what = "something else";
    // A link is named as one and never followed; any other type is named through platform::status,
    // falling back to "something else" when that finds nothing or an unnamed kind.
    if (type == std::filesystem::file_type::symlink) {
      what = "a link";
    } else if (const auto seen = platform::status(path).type;
               seen != platform::FileType::Missing && seen != platform::FileType::Other) {
      what = platform::describe(seen);
    }
    return fail(std::string(kSequenceNotAFileText) + std::string(what) + ": remove it, then try again");
  }
  const auto text = read_small_file(path, 64);
  if (!text) return std::optional<std::uint64_t>();
  const std::string_view digits = trim_unicode(*text);
  // Twenty digits is the length of UINT64_MAX (18446744073709551615), so a longer text cannot fit.
  if (digits.empty() || digits.size() > 20) return std::optional<std::uint64_t>();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::optional<std::uint64_t>();
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10: with value
    // 1844674407370955161, digit 5 passes (the bound is 1844674407370955161) while digit 6 is
    // refused (the bound drops to 1844674407370955160).
    if (value > (UINT64_MAX - digit) / 10) return std::optional<std::uint64_t>();
    value = value * 10 + digit;
  }
  return std::optional<std::uint64_t>(value);
}

void LauncherFolder::remember_sequence(std::uint64_t sequence) const {
  // Two checks at once may both write; each writes no less than it read, and neither goes
  // back further than the older of the two accepted.
  if (const auto seen = read_highest_sequence(); !seen || (*seen && **seen >= sequence)) return;
  const auto path = dir_ / kReleaseSequenceName;
  auto part = path;
  part += kPartFileSuffix;
  const std::string text = std::to_string(sequence);
  auto out = platform::File::open(part, platform::OpenMode::Replace);
  if (!out) return;
  const auto id = out->id();
  const bool written = out->write_all(text.data(), text.size()) && out->sync() && out->close();
  // The rename happens only when write, sync and close all succeed and own_file_at accepts the
  // part path with the id taken at open; otherwise the part file goes and the old number stays.
  if (!written || !id || !platform::own_file_at(part, *id) || !platform::replace_file(part, path)) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
}

void LauncherFolder::record_check(std::shared_ptr<const CheckProof> proof) {
  std::lock_guard lock(mutex_);
  proof_ = std::move(proof);
}

void LauncherFolder::replace_check(const CheckProof* proof, std::shared_ptr<const CheckProof> next) {
  std::lock_guard lock(mutex_);
  // A null `proof` never matches, so an empty record is not filled by a caller that saw none.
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
  // Only kHeld counts as Busy; every other error keeps its text for the player.
  if (lock.error() == platform::FolderLock::kHeld) return Busy{};
  return LockFailed{lock.error()};
}

std::optional<std::string> LauncherFolder::write_problem() const {
  const std::filesystem::path probe = dir_ / ("launcher-write-test" + std::string(kPartFileSuffix));
  std::error_code ignored;
  // Without this, CreateNew would fail on a leftover probe and report a folder that can be written
  // as read-only.
  std::filesystem::remove(probe, ignored);  // one a killed launcher left behind
  auto file = platform::File::open(probe, platform::OpenMode::CreateNew);
  if (!file) return file.error().text;
  (void)file->close();
  std::filesystem::remove(probe, ignored);
  return std::nullopt;
}

std::shared_ptr<LauncherFolder> LauncherFolders::at(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  // Keyed by the native spelling: "a/b" and "a/./b" get separate objects, each with its own slot
  // and record.
  auto& folder = folders_[dir.native()];
  if (!folder) folder = std::make_shared<LauncherFolder>(dir);
  return folder;
}

}  // namespace tavrin
