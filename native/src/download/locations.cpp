#include "download/locations.hpp"

#include "platform/platform.hpp"

#include <algorithm>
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

// A path segment's bytes with all but RFC 3986's unreserved characters (letters, digits,
// "-", ".", "_", "~") percent-encoded: every server decodes them to the same bytes.
void append_segment(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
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

  // Only the base (the build's own address) goes through the URL parser's rules. The source and
  // the path are appended segment by segment with every byte but the unreserved ones encoded:
  // the parser would cut spaces and controls at the end ("Wow.exe " fetching Wow.exe), drop tabs
  // and line breaks, and start a query at "?" or "#"; a server would read "%41" as "A" and some
  // read "+" as a space or ";" as a parameter. So no two entries share a request.
  url.request = browser_url(downloads_base);
  if (!url.request.ends_with('/')) url.request += '/';
  append_segment(url.request, source);
  std::vector<std::string> segments;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(url_path.find('/', at), url_path.size());
    const std::string_view segment = std::string_view(url_path).substr(at, end - at);
    const bool last = end == url_path.size();
    // Dot segments name what they name on the disk ("a/./b" is a/b); ".." never reaches above
    // the source (such a path is refused before any request anyway).
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back();
      append_segment(segments.back(), segment);
    }
    if (last) break;
    at = end + 1;
  }
  for (const auto& segment : segments) url.request.append("/").append(segment);
  if (segments.empty()) url.request += '/';
  return url;
}

}  // namespace tavrin::download
