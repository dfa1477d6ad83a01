/*
 * Serves the page's compiled-in assets. serve normalises a request path, looks it up in a table of
 * Brotli-compressed entries with fallbacks that end at /index.html, decompresses the entry and
 * checks its length against the recorded size. content_type_for maps an extension to a MIME type
 * on its own; lookups are linear scans over a read-only table.
 */
#include "shell/content.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace tavrin::content {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table's spelling of a request path: query and fragment dropped, escapes decoded (a
// malformed escape stays as written), a leading "/" ensured and a trailing "/" dropped.
std::string normalise(std::string_view raw) {
  // Query and fragment are cut before decoding, so an escaped "%3F" becomes a literal '?' in the
  // path.
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string path;
  path.reserve(raw.size() + 1);
  if (raw.empty() || raw.front() != '/') path.push_back('/');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // E.g. "/a%2Fb" gives "/a/b", while "/a%zz" and a trailing "%4" stay as written.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    path.push_back(raw[i]);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

const Entry* find(Table table, std::string_view path) {
  for (const auto& entry : table)
    if (entry.path == path) return &entry;
  return nullptr;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  // Only the last segment's extension counts, so "/a.b/c" gets application/octet-stream; "X.PNG"
  // gets image/png.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes)
    if (known == ext) return type;
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("out of memory");
  std::string out;
  // Each 64 KiB slice is appended before the status is read, so larger output loops through
  // NEEDS_MORE_OUTPUT.
  std::array<std::uint8_t, 64 * 1024> buffer;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    auto status = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input left over after a complete stream is refused.
        if (avail_in != 0) return fail("trailing bytes after the compressed stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input is given at once, so needing more means the stream was cut short.
        return fail("truncated compressed stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

Result<Asset> serve(Table table, std::string_view request_path) {
  const std::string path = normalise(request_path);
  const Entry* entry = nullptr;
  // The root maps only to /index.html; "/news" tries "/news", "/news.html", "/news/index.html",
  // then "/index.html".
  if (path == "/") {
    entry = find(table, "/index.html");
  } else {
    for (const std::string& candidate : {path, path + ".html", path + "/index.html",
                                          std::string("/index.html")}) {
      if ((entry = find(table, candidate))) break;
    }
  }
  if (!entry) return fail("asset not found: " + path);
  auto bytes = brotli_decompress(entry->brotli);
  if (!bytes) return fail("asset could not be decoded: " + std::string(entry->path) + ": " + bytes.error());
  // An entry whose bytes decompress to another length than the table records is refused.
  if (bytes->size() != entry->size)
    return fail("asset could not be decoded: " + std::string(entry->path) + ": expected " +
                std::to_string(entry->size) + " bytes, got " + std::to_string(bytes->size()));
  // The asset carries the matched table path, so a fallback reports /index.html.
  return Asset{std::string(entry->path), std::string(entry->content_type), std::move(*bytes)};
}

}  // namespace tavrin::content
