// The state the launcher keeps for one launcher folder, in one object: the version cache on disk,
// what the latest check of the folder established (for the download that follows it), the slot
// that lets one download run at a time, the cancel flag of that run, and the lock file that keeps
// other launcher processes out while files are written.
//
// The host owns one LauncherFolders for its life; the dispatcher resolves the launcher directory
// for each command and hands the command that folder's object. Every member may be called from
// any thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "folder/installed_files.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"
#include "records/records.hpp"
#include "records/shared_list.hpp"

namespace tavrin {

// One listed entry as a check compared it: its size and digest text (lower-case, trimmed), and
// its SHA-256 (64 lower-case hex digits) when the manifest names one. With a release key every
// entry of a check's record names one: the check refuses a signed manifest that misses any, so
// a download may hold each file it fetches to it.
struct ExpectedFile {
  std::uint64_t size = 0;
  std::string digest;
  std::string sha256 = {};  // empty: the manifest names none (no release key)
};

// What the latest check of a folder established, for the download that follows it in the same
// process: the server's version the check fetched (before its manifest) and found bound to that
// manifest, the list it answered, and each listed entry's size and digest. Every manifest entry
// that is not in the list was found matching that version on the disk by the check itself.
//
// The download may write the version cache only on the strength of such a record, and only when
// it fetched exactly that list: then the entries it did not fetch are vouched for by the check,
// and the ones it fetched by reading them back. Without a record (another process checked, the
// page trimmed the list) nothing is written and the next check scans.
struct CheckProof {
  std::string version;
  // The digest and size of the manifest bytes the check read (the digest none when it could not
  // be taken): a version file that names another manifest is not the one the check vouched for.
  std::optional<std::string> manifest_sha256;
  std::uint64_t manifest_size = 0;
  SharedList<FileToDownload> files;   // the answer's list, in its order (shared with the answer)
  SharedList<ExpectedFile> expected;  // by the index of `files`
  // By the index of `files`: fetched even when the disk already matches (a full repair's list,
  // whose point is new bytes). Empty: nothing is forced. A run that stops early hands on a
  // record whose files it completed are no longer forced, so a retry resumes.
  std::vector<bool> refetch;
  // Set when the launcher has a release key: the check verified the version file's signature,
  // age and sequence, the manifest's bytes against its digest, and that every entry names a
  // SHA-256 (in `expected`).
  bool signed_release = false;
  // That release's mirrors: base URLs (https only, no trailing "/") of copies of downloads/, in
  // the signed order; a game file is at mirror + "/" + source + "/" + path. Empty without a key.
  std::vector<std::string> mirrors;
  // Every path of the release the check read, and whether it keeps the files it dropped: once
  // the run has put every listed file in place, the release is complete in the folder.
  std::shared_ptr<const ReleasePaths> release_paths;
  bool keep_dropped_files = false;
};

// read_highest_sequence's refusal, followed by what stands there ("a folder").
inline constexpr std::string_view kSequenceNotAFileText =
    "The launcher cannot keep its record of the releases it accepted: release-sequence.txt is not a file but ";

class LauncherFolder {
 public:
  explicit LauncherFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  LauncherFolder(const LauncherFolder&) = delete;
  LauncherFolder& operator=(const LauncherFolder&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // ---- the version cache
  // The cached version, or none when absent, not a regular file, unreadable, larger than any
  // version file, not UTF-8 or blank. Never fails and never waits on a pipe.
  std::optional<std::string> read_version_cache() const;
  // "Failed to write version cache: " + cause on failure (callers ignore it).
  Result<void> write_version_cache(std::string_view version) const;
  // Removes the cache, ignoring every failure.
  void delete_version_cache() const;

  // ---- the newest signed release accepted here
  // Its sequence number, or none (never one, or the file is absent, unreadable or not a number).
  // Something other than a regular file at its path (a folder, a link, a pipe) fails with
  // kSequenceNotAFileText: it would keep any release from being remembered, and so an older one
  // from being refused. Never waits on a pipe.
  Result<std::optional<std::uint64_t>> read_highest_sequence() const;
  // Raises the remembered sequence to `sequence`; a lower one changes nothing. Only for a release
  // whose list of files matched its signed digest: one half published is never remembered.
  // Written whole (a temporary file renamed into place) so that a crash never leaves a smaller
  // number. Best effort: a failure only costs the protection against going back.
  void remember_sequence(std::uint64_t sequence) const;

  // ---- the latest check's record
  // Replaces the record (none forgets it). A check that cannot prove anything (version unknown,
  // a conflicting manifest, a failure) forgets the earlier record.
  void record_check(std::shared_ptr<const CheckProof> proof);
  // Replaces the record with `next` if it is still `proof` (a newer check's record stays).
  void replace_check(const CheckProof* proof, std::shared_ptr<const CheckProof> next);
  // Forgets the record if it is still `proof`.
  void forget_check(const CheckProof* proof);
  std::shared_ptr<const CheckProof> latest_check() const;

  // ---- one download at a time
  // Held by the run in progress; a second run finds it taken (owner() false) and leaves at once.
  class RunSlot {
   public:
    explicit RunSlot(LauncherFolder& folder)
        : folder_(folder), owner_(!folder.running_.exchange(true, std::memory_order_seq_cst)) {}
    ~RunSlot() {
      if (owner_) folder_.running_.store(false, std::memory_order_seq_cst);
    }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    bool owner() const { return owner_; }

   private:
    LauncherFolder& folder_;
    bool owner_;
  };

  // The run's cancel flag: cleared by the run that takes the slot, raised by cancel_download,
  // tested wherever the run waits.
  std::atomic<bool>& cancel_flag() { return cancel_; }

  // ---- the lock file, against other processes
  struct Busy {};  // another process (or another lock in this one) holds it
  struct LockFailed {
    std::string text;  // the OS text of a failed open
  };
  using Lock = std::variant<platform::FolderLock, Busy, LockFailed>;
  // Takes kLockFileName's lock without waiting. Never creates the folder itself: a folder that
  // is gone fails with the OS text; a pipe or device at the path fails without being waited on.
  Lock try_lock() const;

  // ---- writability
  // Why no file can be made in the folder (the system's text: "Read-only file system",
  // "Permission denied"), or none when one could. Makes and removes a probe named as a part
  // file, a name no manifest entry can have, so no game file is ever touched. Blocking.
  std::optional<std::string> write_problem() const;

 private:
  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::shared_ptr<const CheckProof> proof_;  // guarded by mutex_
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
};

// The folders a host has served, one object each for the life of the host.
class LauncherFolders {
 public:
  // The object of `dir`, made on first use. Equal paths (as spelt) share one object.
  std::shared_ptr<LauncherFolder> at(const std::filesystem::path& dir);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path::string_type, std::shared_ptr<LauncherFolder>> folders_;
};

}  // namespace tavrin
