// The page compiled into the window: a table of Brotli-compressed files written by the build's
// embedder, and the lookup that answers the web view's requests from it. Called by the GTK
// shell's URI scheme handler (main thread) and by the embedder; pure code, any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrin::content {

// One file of the table. All views point into static storage of the generated source.
struct Entry {
  std::string_view path;          // "/index.html": leading "/", "/" separators
  std::string_view content_type;  // from the file's extension at build time
  std::string_view brotli;        // the compressed bytes
  std::size_t size;               // uncompressed length, checked after decompression
};

using Table = std::span<const Entry>;

struct Asset {
  std::string path;  // the table path that answered (after the fallbacks)
  std::string content_type;
  std::string bytes;
};

// The MIME type the web view gets for a file name, by extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// Answers a request path: "/" serves "/index.html"; otherwise the exact path, then path +
// ".html", then path + "/index.html", then "/index.html". Fails with "asset not found: " +
// path when none exists, and with "asset could not be decoded: " + path + ": " + cause when
// the stored bytes are damaged. A trailing "/" is ignored; "%XX" escapes are decoded.
Result<Asset> serve(Table table, std::string_view request_path);

// Decompresses a whole Brotli stream; fails on damaged or truncated input.
Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace tavrin::content
