/*
 * Treats UTF-8 as raw bytes through one decoder, decode_at, which the other helpers use to step
 * over code points. Trimming walks in from both ends, validation adds the range checks decode_at
 * leaves out, and display_text keeps what validates and replaces every other byte.
 * Control-character escaping works byte by byte, and hex coding uses lower-case digits.
 */
#include "base/text.hpp"


#include <cstdint>

namespace tavrin {
namespace {

// Decodes the code point at `i` (assumes valid UTF-8 has been checked loosely); returns its
// length in bytes, or 0 when the bytes do not form a sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  // Reads byte k as unsigned so that bytes above 0x7F compare as lead and continuation bytes.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  // The lead byte's high bits give the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a
  // continuation byte or 0xF8 and above gives 0.
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the lead byte's payload bits: for len 3 the mask is 0xFF >> 4 = 0x0F. E2 80 A8 gives
  // 0x2, then 0x80, then 0x2028.
  cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return len;
}

// U+0085, the no-break spaces and the line and paragraph separators count; U+200B, the zero-width
// space, is outside 0x2000 to 0x200A and does not.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_at(text, begin, cp);
    // An undecodable byte stops the trim, so malformed text is never cut into.
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    std::size_t len = decode_at(text, start, cp);
    // start + len != end catches a stray continuation byte or a sequence cut short; either stops
    // the trim. Text made only of spaces comes back empty, because begin has already reached the
    // end.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t len = decode_at(s, i, cp);
    if (len == 0) return false;
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

std::string display_text(std::string_view bytes) {
  // Valid text is copied whole, without the walk over each sequence.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_at(bytes, i, cp);
    // A sequence that decodes but fails validation is replaced one U+FFFD per byte: the overlong
    // C0 80 becomes two.
    if (len > 0 && is_valid_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // U+FFFD, the replacement character, encoded in UTF-8.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

namespace {
// The length of the control character at `i`, or 0.
std::size_t control_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // C0 controls and DEL are one byte; C1 controls are the two-byte forms C2 80 to C2 9F.
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}
}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (control_at(text, i) > 0) return true;
  return false;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_control_characters(out, text);
  return out;
}

void append_escaped_control_characters(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = control_at(text, i);
    if (len == 0) {
      // Backslash is doubled so that an escape in the output cannot be mistaken for a backslash
      // followed by n in the input.
      if (text[i] == '\\') out += '\\';
      out += text[i++];
      continue;
    }
    const unsigned cp = len == 1 ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(text[i + 1]);
    switch (cp) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[cp >> 4];
        out += kHex[cp & 0xF];
    }
    i += len;
  }
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An odd length cannot pair into bytes, and any character that is not a hex digit returns none
  // rather than a partial result.
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3F" gives hi 3 and lo 15, so the byte 0x3F.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tavrin
