#include "download/locations.hpp"

#include "platform/platform.hpp"

#include <vector>

#include "base/text.hpp"
#include "folder/manifest_path.hpp"

namespace tavrin::download {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The URL Standard's percent-encode sets, for the parts of a special URL.
enum class Part { Path, Query, Fragment };

bool must_encode(unsigned char c, Part part) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (c) {
    case ' ': case '"': case '<': case '>':
      return true;
    case '#':
      return part != Part::Fragment;
    case '\'':
      return part == Part::Query;
    case '`':
      return part != Part::Query;
    case '?': case '{': case '}':
      return part == Part::Path;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

bool is_single_dot(std::string_view s) { return s == "." || equals_nocase(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_nocase(s, ".%2e") || equals_nocase(s, "%2e.") ||
         equals_nocase(s, "%2e%2e");
}

}  // namespace

std::string browser_url(std::string_view input) {
  // Tabs and line breaks vanish from anywhere; controls and spaces at either end are cut.
  std::string url;
  url.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  const auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0, last = url.size();
  while (first < last && edge(url[first])) ++first;
  while (last > first && edge(url[last - 1])) --last;
  const std::string_view text = std::string_view(url).substr(first, last - first);

  std::size_t host = text.find("://");
  host = host == std::string_view::npos ? 0 : host + 3;
  std::size_t rest = text.find_first_of("/\\?#", host);
  if (rest == std::string_view::npos) rest = text.size();
  std::string out(text.substr(0, rest));

  const std::size_t query = text.find_first_of("?#", rest);
  std::string_view path = text.substr(rest, (query == std::string_view::npos ? text.size() : query) - rest);
  if (!path.empty() && is_separator(path.front())) path.remove_prefix(1);

  // Segments, with "." dropped and ".." taking the previous one away; a dot segment at the
  // end leaves the path ending in "/".
  std::vector<std::string> segments;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const bool at_end = end == path.size();
    std::string segment;
    append_encoded(segment, path.substr(at, end - at), Part::Path);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (at_end) break;
    at = end + 1;
  }
  for (const auto& s : segments) out += "/" + s;

  if (query == std::string_view::npos) return out;
  const std::size_t hash = text.find('#', query);
  if (text[query] == '?') {
    out += '?';
    const std::size_t end = hash == std::string_view::npos ? text.size() : hash;
    append_encoded(out, text.substr(query + 1, end - query - 1), Part::Query);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    append_encoded(out, text.substr(hash + 1), Part::Fragment);
  }
  return out;
}

DownloadUrl download_url(std::string_view downloads_base, std::string_view source,
                         std::string_view path) {
  const std::string url_path = normalize_manifest_path(path);

  DownloadUrl url;
  url.text.reserve(downloads_base.size() + source.size() + url_path.size() + 2);
  url.text.append(downloads_base).append("/").append(source).append("/").append(url_path);
  url.request = browser_url(url.text);
  return url;
}

}  // namespace tavrin::download
