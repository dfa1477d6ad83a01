// Small text helpers shared by every layer: Unicode white-space trimming, ASCII lower-casing,
// UTF-8 validation, display text, escaping of control characters and hex digits. Pure functions,
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);

// Lower-cases ASCII letters only; other bytes (UTF-8 sequences included) pass unchanged.
std::string ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Text for a message or an answer: every valid UTF-8 sequence is kept, every other byte becomes
// U+FFFD, so whatever a folder's name holds, the JSON that carries it stays valid UTF-8.
std::string display_text(std::string_view bytes);

// Whether the text holds a control character: C0 (U+0000 to U+001F), DEL, or C1 (U+0080 to
// U+009F as UTF-8). Such a character in a name can split a line of a log or cut the name short
// at a U+0000.
bool has_control_character(std::string_view text);

// The text with backslash and every control character escaped (\\, \n, \r, \t, else \u00XX),
// so that one value is always one line. Text without them comes back unchanged.
std::string escape_control_characters(std::string_view text);

// The same escaping, appended to `out` (no temporary per value on hot paths such as the log).
void append_escaped_control_characters(std::string& out, std::string_view text);

// Bytes as lower-case hex digits, two per byte.
std::string hex_encode(std::string_view bytes);
// The bytes of a text of hex digits (either case); none for an odd length or any other character.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace tavrin
