// The files the launcher itself keeps in a launcher folder, which are never game files: a
// manifest that lists one would have a download overwrite the launcher's own state (or the
// launcher itself), and the check then vouch for it. The names, and the rule that tells them;
// used by the checks, the download and the publisher. Pure; any thread.
#pragma once

#include <string_view>

namespace tavrin {

// "version-cache.txt": the version whose every file a check or a download found in place.
inline constexpr std::string_view kVersionCacheName = "version-cache.txt";
// The lock file, an empty file whose advisory lock dies with its process.
inline constexpr std::string_view kLockFileName = "launcher.lock";
// The report of the last scan.
inline constexpr std::string_view kCheckLogName = "update-checked-files.log";
// The sequence number of the newest signed release a check accepted here: what keeps the folder
// from being taken back to an older release.
inline constexpr std::string_view kReleaseSequenceName = "release-sequence.txt";
// The paths of the last release whose every file the launcher found or put in place here: the
// files a later release drops are removed by that record alone (folder/installed_files.hpp).
inline constexpr std::string_view kInstalledFilesName = "installed-files.txt";
// A download's part file ("<name>.tavrin-part", beside the final path until it matches its
// entry and is renamed into place): no game file, nor a folder on a game file's path, may end in it.
inline constexpr std::string_view kPartFileSuffix = ".tavrin-part";
// The launcher's executables, as they are installed into the game folder on each system.
inline constexpr std::string_view kLauncherExecutables[] = {
    "tavrin-launcher", "tavrin-launcher.exe", "tavrin-launcher-cli", "tavrin-launcher-cli.exe"};

// Whether `path` (normalised, "/"-separated, relative to the launcher folder) names one of the
// launcher's own files: one of the fixed names above at the folder's top level, or any segment
// ending in kPartFileSuffix. With `windows_rules`, names are compared as Windows compares
// them (case and trailing dots and spaces of each segment aside, see base/windows_names.hpp); a
// key from platform::path_identity may be given as it is.
bool is_launcher_file(std::string_view path, bool windows_rules);

}  // namespace tavrin
