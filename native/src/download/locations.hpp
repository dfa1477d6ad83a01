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
  // What is requested: the base as a browser's URL parser serialises it, then the source and
  // each path segment with every byte but RFC 3986's unreserved ones percent-encoded (spaces at
  // either end, controls, "%", "?", "#" and non-ASCII bytes included), "." segments dropped and
  // ".." taking the previous path segment away, never the source. Nothing is trimmed or cut off,
  // so two entries never share a request.
  std::string request;
};

DownloadUrl download_url(std::string_view downloads_base, std::string_view source,
                         std::string_view path);

// Serialises an absolute URL (scheme "://" authority, then path, query, fragment) the way
// the URL Standard's parser does for special schemes. The authority is taken as it is. For the
// build's own addresses only: it trims, drops and resolves what a manifest path must keep.
std::string browser_url(std::string_view url);

}  // namespace tavrin::download
