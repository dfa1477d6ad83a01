// Where a game file comes from: its download address, as the player reads it and as it is
// requested. (Where it goes is folder/manifest_path.hpp's.) Used by the download command; pure
// functions, any thread.
#pragma once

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

}  // namespace tavrin::download
