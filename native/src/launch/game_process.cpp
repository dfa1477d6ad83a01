#include "launch/game_process.hpp"

#include <system_error>
#include <vector>

#include "platform/platform.hpp"

namespace tavrin {
namespace {

// Whether the file begins with the two bytes of a Windows executable. A folder or an unreadable
// file is not one; its own start then reports why it cannot run. Opening never waits: a pipe
// named Wow.exe must not hold the launch until someone writes to it.
bool is_windows_executable(const std::filesystem::path& file) {
  auto in = platform::File::open(file, platform::OpenMode::Read);
  if (!in) return false;
  char magic[2] = {};
  std::size_t got = 0;
  while (got < sizeof magic) {
    const auto n = in->read(magic + got, sizeof magic - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path) {
  const char separator = platform::search_path_separator();
  std::size_t start = 0;
  for (;;) {
    const auto end = search_path.find(separator, start);
    const std::string_view entry =
        std::string_view(search_path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::filesystem::path folder =
        entry.empty() ? std::filesystem::path(".") : platform::path_from_utf8(entry);
    std::error_code ec;
    // Made absolute now: the game starts in another working directory.
    const auto candidate = std::filesystem::absolute(folder / platform::path_from_utf8(name), ec);
    if (!ec && platform::is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

Result<void> start_game(const std::filesystem::path& executable, const std::filesystem::path& working_dir,
                        const std::string& search_path) {
  if (platform::runs_windows_programs() || !is_windows_executable(executable))
    return platform::start_detached(executable, {}, working_dir);
  const auto wine = find_program("wine", search_path);
  if (!wine)
    return fail("wine is missing: no executable named wine on the search path (PATH); it is needed to "
                "run the Windows game client");
  return platform::start_detached(*wine, {platform::path_to_utf8(executable)}, working_dir);
}

}  // namespace tavrin
