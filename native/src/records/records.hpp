// Every JSON record that crosses the page boundary or arrives from the server, declared once.
// Field order is the order written; keys are the wire names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/record_codec.hpp"
#include "records/shared_list.hpp"

namespace tavrin {

// ---- page records ----

struct FileToDownload {
  std::string path;
  std::string source;
  std::uint64_t size = 0;
  bool operator==(const FileToDownload&) const = default;
};

struct UpdateCheckResult {
  bool upToDate = false;
  std::uint64_t filesNeedingUpdate = 0;
  // Shared with the check's record for the download (folder/launcher_folder.hpp), not copied.
  SharedList<FileToDownload> filesToDownload;
  // Beside a list that is not empty (left out otherwise), what the page says before UPDATE: the
  // whole distribution's files and bytes (saturating), the bytes free on the launcher folder's
  // disk (when the system tells), and why the folder cannot be written (the system's text; absent
  // when a file could be made there).
  std::optional<std::uint64_t> totalFiles;
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> freeBytes;
  std::optional<std::string> folderNotWritable;
  // The server's release was signed with the launcher's pinned release key, current and no older
  // than one accepted before. Always false for a launcher built without a key.
  bool releaseVerified = false;
};

struct RepairCheckArgs {
  std::string mode;
};

struct DownloadUpdatesArgs {
  std::vector<FileToDownload> filesToDownload;
  std::optional<double> speedLimitMbps;
};

struct LaunchGameArgs {
  bool deleteCacheBeforeLaunch = false;
};

struct DownloadProgress {
  std::uint64_t currentFileIndex = 0;
  std::uint64_t totalFiles = 0;
  std::string currentFilePath;
  std::uint64_t currentFileBytes = 0;
  std::optional<std::uint64_t> currentFileTotal;
  double overallPercent = 0;
  std::uint64_t totalBytesToDownload = 0;
  std::uint64_t totalBytesDownloaded = 0;
  double speedBytesPerSec = 0;
  // Set while the run waits between attempts at the file in hand: what happened and what comes
  // next, in the player's words ("Connection lost — resuming in 4 s", "Server busy — retrying
  // in 12 s"), and the seconds left of that wait. Absent (left out of the event) while bytes flow.
  std::optional<std::string> status;
  std::optional<double> retryInSeconds;
};

// A check's hashing so far: files done and bytes verified (counted up to each file's listed
// size) of the manifest's totals.
struct CheckProgress {
  std::uint64_t filesChecked = 0;
  std::uint64_t totalFiles = 0;
  std::uint64_t bytesChecked = 0;
  std::uint64_t totalBytes = 0;
};

struct DownloadComplete {
  bool success = false;
  std::optional<std::string> error;
};

// ---- server records ----

// The version file. A publisher that binds the label to its manifest also names the SHA-256
// (lower-case hex) and the size of the exact listfile.nv bytes published with it; an older
// publisher names neither, and an older reader skips both. A signed release adds its sequence
// number (only ever rising), its expiry (seconds since 1970-01-01 UTC), the base URLs of its
// mirrors and the operator's signature over all of these (resources/release.hpp).
struct VersionFile {
  std::string version;
  std::optional<std::string> manifestSha256;
  std::optional<std::uint64_t> manifestSize;
  std::optional<std::uint64_t> sequence = {};
  std::optional<std::uint64_t> expires = {};
  std::optional<std::vector<std::string>> mirrors = {};
  std::optional<std::string> signature = {};
  // Set by an operator who wants the files a release dropped left in players' folders; absent,
  // the launcher removes them (folder/installed_files.hpp).
  std::optional<bool> keepDroppedFiles = {};
};

struct FileEntry {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string modified;
  std::string hash;
  std::string fileType;
  // The file's SHA-256 (lower-case hex), from a publisher that signs its releases.
  std::optional<std::string> sha256 = {};
};

struct ListDistributionResult {
  std::vector<FileEntry> gameFiles;
  std::vector<FileEntry> updates;
};

struct Article {
  std::string badge;
  std::string title;
  std::string link;
  std::uint32_t order = 0;
  std::string description;
};

struct ArticlesFile {
  std::vector<Article> articles;
  // The operator's signature over the articles (resources/release.hpp), from a signing publisher.
  std::optional<std::string> signature = {};
};

}  // namespace tavrin

namespace tavrin::records {

using enum Presence;

#define TAVRIN_RECORD(Type, ...)                                  \
  template <>                                                     \
  struct RecordDef<Type> {                                        \
    static constexpr std::string_view name = #Type;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);  \
  }

TAVRIN_RECORD(FileToDownload, field("path", &FileToDownload::path),
              field("source", &FileToDownload::source), field("size", &FileToDownload::size));
TAVRIN_RECORD(UpdateCheckResult, field("upToDate", &UpdateCheckResult::upToDate),
              field("filesNeedingUpdate", &UpdateCheckResult::filesNeedingUpdate),
              field("filesToDownload", &UpdateCheckResult::filesToDownload),
              field("totalFiles", &UpdateCheckResult::totalFiles, Omitted),
              field("totalBytes", &UpdateCheckResult::totalBytes, Omitted),
              field("freeBytes", &UpdateCheckResult::freeBytes, Omitted),
              field("folderNotWritable", &UpdateCheckResult::folderNotWritable, Omitted),
              field("releaseVerified", &UpdateCheckResult::releaseVerified, Optional));
TAVRIN_RECORD(RepairCheckArgs, field("mode", &RepairCheckArgs::mode));
TAVRIN_RECORD(DownloadUpdatesArgs, field("filesToDownload", &DownloadUpdatesArgs::filesToDownload),
              field("speedLimitMbps", &DownloadUpdatesArgs::speedLimitMbps, Optional));
TAVRIN_RECORD(LaunchGameArgs,
              field("deleteCacheBeforeLaunch", &LaunchGameArgs::deleteCacheBeforeLaunch, Optional));
TAVRIN_RECORD(DownloadProgress, field("currentFileIndex", &DownloadProgress::currentFileIndex),
              field("totalFiles", &DownloadProgress::totalFiles),
              field("currentFilePath", &DownloadProgress::currentFilePath),
              field("currentFileBytes", &DownloadProgress::currentFileBytes),
              field("currentFileTotal", &DownloadProgress::currentFileTotal, Optional),
              field("overallPercent", &DownloadProgress::overallPercent),
              field("totalBytesToDownload", &DownloadProgress::totalBytesToDownload),
              field("totalBytesDownloaded", &DownloadProgress::totalBytesDownloaded),
              field("speedBytesPerSec", &DownloadProgress::speedBytesPerSec),
              field("status", &DownloadProgress::status, Omitted),
              field("retryInSeconds", &DownloadProgress::retryInSeconds, Omitted));
TAVRIN_RECORD(CheckProgress, field("filesChecked", &CheckProgress::filesChecked),
              field("totalFiles", &CheckProgress::totalFiles),
              field("bytesChecked", &CheckProgress::bytesChecked),
              field("totalBytes", &CheckProgress::totalBytes));
TAVRIN_RECORD(DownloadComplete, field("success", &DownloadComplete::success),
              field("error", &DownloadComplete::error, Omitted));
TAVRIN_RECORD(VersionFile, field("version", &VersionFile::version),
              field("manifestSha256", &VersionFile::manifestSha256, Appended),
              field("manifestSize", &VersionFile::manifestSize, Appended),
              field("sequence", &VersionFile::sequence, Appended),
              field("expires", &VersionFile::expires, Appended),
              field("mirrors", &VersionFile::mirrors, Appended),
              field("signature", &VersionFile::signature, Appended),
              field("keepDroppedFiles", &VersionFile::keepDroppedFiles, Appended));
TAVRIN_RECORD(FileEntry, field("name", &FileEntry::name), field("path", &FileEntry::path),
              field("size", &FileEntry::size), field("modified", &FileEntry::modified),
              field("hash", &FileEntry::hash), field("fileType", &FileEntry::fileType),
              field("sha256", &FileEntry::sha256, Appended));
TAVRIN_RECORD(ListDistributionResult, field("gameFiles", &ListDistributionResult::gameFiles),
              field("updates", &ListDistributionResult::updates));
TAVRIN_RECORD(Article, field("badge", &Article::badge), field("title", &Article::title),
              field("link", &Article::link), field("order", &Article::order),
              field("description", &Article::description));
TAVRIN_RECORD(ArticlesFile, field("articles", &ArticlesFile::articles),
              field("signature", &ArticlesFile::signature, Appended));

#undef TAVRIN_RECORD

}  // namespace tavrin::records
