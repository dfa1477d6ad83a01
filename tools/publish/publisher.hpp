// Builds the tree a static HTTPS host serves for the launcher: the encrypted version file and
// manifest, the game files under game-files/ and updates/, the optional news and the keys'
// fingerprints. A release is written whole into a folder of its own beside the live one, read
// back and checked, and only then made live by one rename of the link OUT/downloads, so that a
// host serving OUT never shows a part of a release, whenever the publish stops. Used by the
// tavrin-publish tool, the tests' fixtures and the demo. Blocking; one thread.
//
// OUT holds:
//   downloads -> releases/N   the live release: the URLs launchers and mirrors know
//   releases/N/               version.vn, listfile.nv, articles.nv, key-fingerprints.txt,
//                             game-files/…, updates/…
//   releases/M/               the release N replaced, kept for a rollback (one only)
// Files a release shares with the one before are hard links to its files where the file system
// allows (copies elsewhere): a published file is never written again in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/records.hpp"
#include "tools/publish/site.hpp"

namespace tavrin::publish {

// How a release is signed (tavrin-publish --sign-key …).
struct Signing {
  std::filesystem::path key_file;  // a release.key from generate_release_key
  // Default: the publishing time in seconds since 1970, so that each release's is higher.
  std::optional<std::uint64_t> sequence;
  std::uint64_t expires_days = 30;
  // Base URLs of copies of downloads/ (https only), in the order launchers try them after the
  // server itself; a trailing "/" is dropped.
  std::vector<std::string> mirrors;
  // The publishing time: the default sequence and the start of the expiry.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // A sequence not above the live release's is refused unless forced: signed launchers that saw
  // the higher one refuse the release.
  bool force_sequence = false;
};

// Under this many days to its expiry a release is near it: publishing one warns, and so does
// inspecting one. A week leaves an operator who publishes weekly one chance to notice.
inline constexpr std::uint64_t kNearExpiryDays = 7;

struct Options {
  std::filesystem::path client_dir;                  // base files -> game-files/
  std::optional<std::filesystem::path> updates_dir = {};  // update files -> updates/
  std::string version;
  std::string key;                                   // 32 ASCII letters and digits
  std::optional<std::filesystem::path> articles = {};     // JSON copied to articles.nv as is
  std::filesystem::path out_dir;                     // receives downloads/ and releases/
  // Called now and then while reading the client ("Reading") and the staged release back
  // ("Verifying"): files done, files total, bytes done.
  std::function<void(std::string_view, std::size_t, std::size_t, std::uint64_t)> progress = {};
  // Leave the realm files (see is_realm_file) out of the manifest and the tree.
  bool leave_out_realm_files = false;
  // Signs the release: the version file gains its sequence, expiry, mirrors and signature, the
  // news its signature. Every entry names its SHA-256 whether signed or not.
  std::optional<Signing> signing = {};
  // Asks launchers to leave in players' folders the files an earlier release installed and this
  // one no longer lists (by default they are removed once this release is complete there).
  bool keep_dropped_files = false;
  // Reads the client and the live release and says what would change, writing nothing.
  bool dry_run = false;
  // For tests: called as each step of a publish completes, by name ("file" after each file is
  // staged, then "files", "manifest", "version", "verified", "release", "link", "swapped",
  // "migrated" when a folder from an earlier publisher was moved into releases/, "pruned").
  std::function<void(std::string_view)> at_step = {};
};

// The release OUT/downloads served when the publish began.
struct LiveRelease {
  VersionFile version;
  std::optional<ListDistributionResult> manifest;  // none when it could not be read
};

struct Summary {
  ListDistributionResult manifest;
  VersionFile version;  // as written into version.vn (or, in a dry run, as it would be)
  std::uint64_t total_bytes = 0;
  std::optional<LiveRelease> live;
  // What changed from the live release (everything added when there was none).
  ReleaseDiff diff;
  std::filesystem::path release_dir;  // OUT/releases/N
  // The release folder it replaced, kept (none: there was none, or it lies outside releases/).
  std::optional<std::filesystem::path> kept;
  std::size_t linked_files = 0;  // shared with the live release by hard links
  std::vector<std::string> pruned;  // folders removed from releases/, by name
  std::string resource_fingerprint;
  std::string release_fingerprint;  // signed releases only
  // Said to the operator before the summary: a forced sequence, an expiry near, news kept.
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  // The realm files found, as "game-files/…" or "updates/…" paths, published or left out.
  std::vector<std::string> realm_files;
  // The launcher's own files found (see folder/own_files.hpp), as such paths: always left out.
  std::vector<std::string> launcher_files;
};

bool is_valid_key(std::string_view key);

// Whether a client-relative path ("/"-separated) is one of the files the launcher rewrites at
// every PLAY to point the game at the server: WTF/Config.wtf and Data/<locale>/realmlist.wtf for
// enUS and enGB (compared without regard to case, as on the game's own system). Published, such
// a file never stays verified: every check after a PLAY offers it again.
bool is_realm_file(std::string_view relative_path);

// Where a publisher keeps its release folders, and the link it makes live.
inline constexpr std::string_view kReleasesFolder = "releases";
inline constexpr std::string_view kLiveLink = "downloads";

// Publishes the client (and updates) folder. A distribution must install on the players' Windows
// machines, so on every system a folder is refused, naming the file, when it holds a name Windows
// cannot store or one with control characters, or two names that are one file on Windows
// ("Data/a.mpq" and "data/A.MPQ"); the launcher's own files are left out, as the launcher would
// refuse them. A live release that does not open with the key is refused (launchers built with
// its key could read nothing of the new one), and so is a --sequence not above the live one's
// unless forced. Without --articles the live release's news is carried over (signed anew when
// signing). Two publishes into one OUT at once: the second is refused.
Result<Summary> publish(const Options& options);

// Reads a release folder (a downloads/ or one of releases/) back as a launcher would: the version
// file and manifest open with `key`, the manifest is the one the version file names, the
// signature verifies with `release_key_hex` when one is given, and every listed file has its
// size, XXH32 and SHA-256. The release, or the first fault in words.
Result<Release> verify_release_folder(const std::filesystem::path& dir, std::string_view key,
                                      std::string_view release_key_hex);

}  // namespace tavrin::publish
