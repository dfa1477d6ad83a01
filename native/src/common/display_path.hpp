// A path as a message or an answer shows it: UTF-8 whatever bytes the folder's name holds. Pure;
// any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin {

// The path's text with every byte that is not valid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tavrin
