// Small text helpers shared by every layer: Unicode white-space trimming, ASCII lower-casing,
// UTF-8 validation. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);

// Lower-cases ASCII letters only; other bytes (UTF-8 sequences included) pass unchanged.
std::string ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace tavrin
