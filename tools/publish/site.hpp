// A published site read back by the operator's tools: the release it serves (version file,
// manifest, key fingerprints), what two releases differ in, and whether a site's files are the
// ones its manifest lists. A site is a local folder (the publisher's OUT, or its downloads/) or
// the https URL of a downloads/ folder, fetched with the launcher's own HTTP client. Used by the
// publisher (the live release it replaces) and by inspect, diff and check-mirror. Blocking; one
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/records.hpp"

namespace tavrin::publish {

// Size, XXH32 and SHA-256 of one file's bytes, from one read.
struct Digests {
  std::uint64_t size = 0;
  std::uint32_t xxh32 = 0;
  std::string sha256;
};

// How a site is reached: the CA that certifies an https one (empty: the system's store).
struct SiteAccess {
  std::string ca_file;
};

class Site {
 public:
  // `where`: an https:// URL of a downloads/ folder, or a local folder holding downloads/ (or
  // being one: a folder with a version.vn).
  static Result<Site> open(std::string_view where, const SiteAccess& access);
  // A local downloads/ folder (or a release folder) as it is.
  static Site local(const std::filesystem::path& downloads);
  Site(Site&&) noexcept;
  Site& operator=(Site&&) noexcept;
  ~Site();

  // The path or URL of a file of the site ("version.vn", "game-files/Data/a.mpq"), as messages
  // name it; of the site itself for "".
  std::string name_of(std::string_view relative) const;
  // The local downloads/ folder; none for a URL.
  std::optional<std::filesystem::path> folder() const;

  // The whole file; none when the site has no such file (no file there, 404 or 410). A file
  // larger than `max_bytes` fails.
  Result<std::optional<std::string>> read(std::string_view relative, std::size_t max_bytes);
  // The file's digests, read as it streams; none when the site has no such file. A file of more
  // than `max_bytes` is not read on: its digests then hold only a size above `max_bytes`.
  Result<std::optional<Digests>> digest(std::string_view relative, std::uint64_t max_bytes);

 private:
  struct Impl;
  explicit Site(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The release a site serves.
struct Release {
  std::string version_bytes;  // version.vn as served (sealed)
  VersionFile version;
  std::string manifest_bytes;  // listfile.nv as served (sealed)
  ListDistributionResult manifest;
  // Whether listfile.nv is the one the version file names (SHA-256 and size); an older
  // publisher's version file names none, and counts as naming it.
  bool manifest_matches = true;
  std::string manifest_sha256;        // of the bytes served
  std::optional<std::string> fingerprints;  // key-fingerprints.txt, when the site has one
};

// Why a release could not be read, for callers that act on it.
enum class ReadFault {
  Missing,     // the site has no version.vn
  ForeignKey,  // its version file does not open with the key
  Other,
};

// Reads the release with the resource key `key`. A version file that does not open with it
// fails naming this key's fingerprint and, from key-fingerprints.txt, the site's ("… does not
// open with this key (fingerprint …): the site is sealed with the key of fingerprint …"). With
// `fault`, a failure names its kind there.
Result<Release> read_release(Site& site, std::string_view key, ReadFault* fault = nullptr);
// The same for the version file alone (the sequence and expiry of a live release).
Result<VersionFile> read_version(Site& site, std::string_view key, ReadFault* fault = nullptr);

// A manifest entry as a site path: "game-files/PATH" or "updates/PATH".
struct ListedFile {
  std::string path;
  const FileEntry* entry = nullptr;
};
// Every entry of a manifest, base files first, each list in its own order.
std::vector<ListedFile> listed_files(const ListDistributionResult& manifest);
std::uint64_t total_size(const ListDistributionResult& manifest);

// What changed from one release to the next, by site path.
struct FileChange {
  enum class Kind { Added, Changed, Removed };
  Kind kind;
  std::string path;
  std::uint64_t old_size = 0;  // Changed, Removed
  std::uint64_t new_size = 0;  // Added, Changed
};
struct ReleaseDiff {
  std::vector<FileChange> changes;  // by path
  std::size_t added = 0, changed = 0, removed = 0, unchanged = 0;
  std::uint64_t added_bytes = 0, changed_bytes = 0, removed_bytes = 0;  // changed: the new sizes
};
// A file changed when its size or a digest both entries name differs.
ReleaseDiff diff_releases(const ListDistributionResult& before, const ListDistributionResult& after);
// One line per change ("added    game-files/x  12 bytes", "changed  …  10 -> 12 bytes",
// "removed  …"), then the totals; "no file changed" when nothing did.
std::string diff_text(const ReleaseDiff& diff);

// Whether `digests` are the listed file's: its size, XXH32 and (when it names one) SHA-256. The
// first difference, in words, or none.
std::optional<std::string> differs_from(const FileEntry& entry, const Digests& digests);

// "12 bytes", "1.5 MiB": a size an operator reads at a glance, exact below 1 KiB.
std::string size_text(std::uint64_t bytes);

}  // namespace tavrin::publish
