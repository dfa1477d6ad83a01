#include "launch/launch_game.hpp"

#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "common/display_path.hpp"
#include "launch/game_process.hpp"
#include "launch/realm_setting.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

// Something is at `path` (links followed): that is all the launch asks of its files.
bool metadata_readable(const fs::path& path) { return platform::status(path).type != platform::FileType::Missing; }

// Deletes the cache folder with everything in it. A link named Cache is removed itself, never
// what it points at; a file named Cache is refused, as the client's cache is a folder.
std::error_code delete_cache_folder(const fs::path& cache) {
  std::error_code ec;
  const auto type = fs::symlink_status(cache, ec).type();
  if (ec) return ec;
  if (type == fs::file_type::directory) {
    fs::remove_all(cache, ec);
  } else if (type == fs::file_type::symlink) {
    fs::remove(cache, ec);
  } else {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return ec;
}

}  // namespace

Result<std::nullptr_t> launch_game(const Settings& settings, const LauncherFolder& folder,
                                   const LaunchGameArgs& args, const std::string& search_path) {
  const fs::path& dir = folder.dir();
  const fs::path executable = dir / "Wow.exe";
  if (!metadata_readable(executable)) return fail("Wow.exe not found in the launcher directory.");

  if (args.deleteCacheBeforeLaunch) {
    const fs::path cache = dir / "Cache";
    if (metadata_readable(cache)) {
      if (auto ec = delete_cache_folder(cache))
        return fail("Failed to delete Cache folder '" + display_path(cache) + "': " + ec.message());
    }
  }

  const std::string& host = settings.host;
  write_realm_setting(dir / "WTF" / "Config.wtf", realm_line(RealmForm::Configuration, host));
  const fs::path en_us = dir / "Data" / "enUS" / "realmlist.wtf";
  const fs::path en_gb = dir / "Data" / "enGB" / "realmlist.wtf";
  const bool has_us = metadata_readable(en_us), has_gb = metadata_readable(en_gb);
  const std::string realm = realm_line(RealmForm::RealmFile, host);
  if (has_us) write_realm_setting(en_us, realm);
  if (has_gb) write_realm_setting(en_gb, realm);
  if (!has_us && !has_gb) write_realm_setting(en_us, realm);

  if (auto started = start_game(executable, dir, search_path); !started)
    return fail("Failed to launch Wow.exe: " + started.error());
  return nullptr;
}

bool is_game_installed(const LauncherFolder& folder) { return metadata_readable(folder.dir() / "Wow.exe"); }

}  // namespace tavrin
