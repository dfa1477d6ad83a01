// Builds the tree a static HTTPS host serves for the launcher: the encrypted version file and
// manifest, the game files under game-files/ and updates/, and the optional news. Used by the
// tavrin-publish tool, the tests' fixtures and the demo. Blocking; one thread.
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
};

struct Options {
  std::filesystem::path client_dir;                  // base files -> game-files/
  std::optional<std::filesystem::path> updates_dir;  // update files -> updates/
  std::string version;
  std::string key;                                   // 32 ASCII letters and digits
  std::optional<std::filesystem::path> articles;     // JSON copied to articles.nv as is
  std::filesystem::path out_dir;                     // receives downloads/…
  // Called now and then while hashing: files done, files total, bytes done.
  std::function<void(std::size_t, std::size_t, std::uint64_t)> progress;
  // Leave the realm files (see is_realm_file) out of the manifest and the tree.
  bool leave_out_realm_files = false;
  // Signs the release: the version file gains its sequence, expiry, mirrors and signature, the
  // news its signature. Every entry names its SHA-256 whether signed or not.
  std::optional<Signing> signing = {};
  // Asks launchers to leave in players' folders the files an earlier release installed and this
  // one no longer lists (by default they are removed once this release is complete there).
  bool keep_dropped_files = false;
};

struct Summary {
  ListDistributionResult manifest;
  VersionFile version;  // as written into version.vn
  std::uint64_t total_bytes = 0;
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

// Publishes the client (and updates) folder. A distribution must install on the players' Windows
// machines, so on every system a folder is refused, naming the file, when it holds a name Windows
// cannot store or one with control characters, or two names that are one file on Windows
// ("Data/a.mpq" and "data/A.MPQ"); the launcher's own files are left out, as the launcher would
// refuse them.
Result<Summary> publish(const Options& options);

}  // namespace tavrin::publish
