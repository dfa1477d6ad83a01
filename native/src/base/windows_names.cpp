#include "base/windows_names.hpp"

namespace tavrin {
namespace {

// Calls `each(segment)` for every "/"-separated segment; stops at the first that answers false.
template <class Each>
bool all_segments(std::string_view path, const Each& each) {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    if (!each(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_device_name(std::string_view segment) {
  // Windows looks at the name before its first dot, without the spaces that end it.
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string name = ascii_upper(base);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
    return true;
  if (!name.starts_with("COM") && !name.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(name).substr(3);
  // 1 to 9, or a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3), which Windows counts as digits.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool is_storable_segment(std::string_view segment) {
  if (segment.empty() || segment == ".") return true;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  if (without_trailing_dots_and_spaces(segment).empty()) return false;
  return !is_device_name(segment);
}

// The simple upper-case mapping of the code points below U+0800 whose mapping this module
// knows; every other code point maps to itself. Dotless i, long s, micro and final sigma are
// left alone, as the system's own table leaves them (their capitals belong to other letters).
char32_t simple_upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à … þ
  if (c == 0xFF) return 0x178;                              // ÿ
  if (c >= 0x100 && c <= 0x17F) {                           // Latin Extended-A: pairs
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
    const bool odd_is_lower = c < 0x139 || (c >= 0x14A && c < 0x178);
    return (c % 2 == 1) == odd_is_lower ? c - 1 : c;
  }
  if ((c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) return c - 0x20;  // α…ϋ, а…я
  switch (c) {
    case 0x3AC: return 0x386;
    case 0x3AD: case 0x3AE: case 0x3AF: return c - 0x25;
    case 0x3CC: return 0x38C;
    case 0x3CD: case 0x3CE: return c - 0x3F;
    case 0x4CF: return 0x4C0;
    default: break;
  }
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;  // ѐ … џ
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
    return c % 2 == 1 ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 0 ? c - 1 : c;
  return c;
}

void append_upper(std::string& out, std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto lead = static_cast<unsigned char>(segment[i]);
    // Every code point this module maps is below U+0800: one byte, or two (C2 to DF, then 80 to BF).
    if (lead < 0x80) {
      out += static_cast<char>(simple_upper(lead));
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < segment.size() &&
        (static_cast<unsigned char>(segment[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = simple_upper(((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(segment[i + 1]) & 0x3Fu));
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
      continue;
    }
    out += segment[i];
  }
}

}  // namespace

std::string_view without_trailing_dots_and_spaces(std::string_view segment) {
  const std::size_t keep = segment.find_last_not_of(". ");
  return segment.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

bool is_windows_storable(std::string_view path) { return all_segments(path, is_storable_segment); }

std::string windows_name_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  bool first = true;
  all_segments(path, [&](std::string_view segment) {
    if (!first) key += '/';
    first = false;
    append_upper(key, without_trailing_dots_and_spaces(segment));
    return true;
  });
  return key;
}

}  // namespace tavrin
