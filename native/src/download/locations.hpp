// Where a game file comes from and where it goes: its download address, its local path, and the
// rule that keeps a received path inside the launcher directory. Used by the download command;
// pure functions, any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::download {

struct DownloadUrl {
  // downloads base + "/" + source + "/" + path (backslashes as "/", leading "/" dropped):
  // the text the player sees in messages.
  std::string text;
  // The same text as a browser's URL parser would serialise it, which is what is requested:
  // spaces, quotes, controls and non-ASCII bytes percent-encoded, "." and ".." segments
  // resolved, "?" and "#" still starting the query and the fragment.
  std::string request;
};

DownloadUrl download_url(std::string_view downloads_base, std::string_view source,
                         std::string_view path);

// Serialises an absolute URL (scheme "://" authority, then path, query, fragment) the way
// the URL Standard's parser does for special schemes. The authority is taken as it is.
std::string browser_url(std::string_view url);

// Whether writing `path` under the launcher directory could land outside it: it is absolute
// or begins with a separator, carries a drive prefix such as "C:", or has a ".." component.
// "\" counts as a separator as well as "/".
bool escapes_directory(std::string_view path);

// Where an entry is written: the launcher directory joined with the path as received, "\"
// read as a separator as the game client's own platform reads it.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view path);

}  // namespace tavrin::download
