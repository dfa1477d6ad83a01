#include "folder/own_files.hpp"

#include <string>
#include <vector>

#include "base/windows_names.hpp"

namespace tavrin {
namespace {

// The names above as one system's rules spell them, made once.
struct OwnNames {
  std::string part_suffix;
  std::vector<std::string> top_level;

  explicit OwnNames(bool windows_rules) {
    const auto key = [&](std::string_view name) { return windows_rules ? windows_name_key(name) : std::string(name); };
    part_suffix = key(kPartFileSuffix);
    for (const std::string_view name : {kVersionCacheName, kLockFileName, kCheckLogName, kReleaseSequenceName, kInstalledFilesName}) top_level.push_back(key(name));
    for (const std::string_view name : kLauncherExecutables) top_level.push_back(key(name));
  }
};

}  // namespace

bool is_launcher_file(std::string_view path, bool windows_rules) {
  static const OwnNames posix(false), windows(true);
  const OwnNames& own = windows_rules ? windows : posix;
  std::string folded;
  std::string_view key = path;
  if (windows_rules) key = folded = windows_name_key(path);
  // A folder of that name is refused too: the part file of the file beside it would be a folder.
  for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
    if (key.substr(0, end).ends_with(own.part_suffix)) return true;
    if (end == std::string_view::npos) break;
  }
  if (key.find('/') != std::string_view::npos) return false;
  for (const auto& name : own.top_level)
    if (key == name) return true;
  return false;
}

}  // namespace tavrin
