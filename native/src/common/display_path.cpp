/*
 * Converts the path to UTF-8 through the platform, then makes the text displayable.
 */
#include "common/display_path.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {

std::string display_path(const std::filesystem::path& path) { return display_text(platform::path_to_utf8(path)); }

}  // namespace tavrin
