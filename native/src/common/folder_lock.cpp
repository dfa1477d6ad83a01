/*
 * Maps the platform lock's result onto the three outcomes, telling a lock held elsewhere apart by
 * its kHeld error.
 */
#include "common/folder_lock.hpp"

namespace tavrin {

FolderLock::Outcome FolderLock::try_lock(const std::filesystem::path& folder, const std::string& name) {
  auto lock = platform::FolderLock::try_acquire(folder / name);
  if (lock) return FolderLock(std::move(*lock));
  if (lock.error() == platform::FolderLock::kHeld) return Busy{};
  return Failed{lock.error()};
}

}  // namespace tavrin
