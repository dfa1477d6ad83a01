// The page-side half of the bridge, injected into the top frame before any page script runs.
// Built once by the GTK shell at start-up (main thread).
#pragma once

#include <string>
#include <string_view>

namespace tavrin::gtk {

// The message channel the script posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kChannel = "tavrin";

// The script text, with `secret` baked in: the shell accepts only messages that carry it, and
// only the top frame's copy of the script knows it.
std::string bridge_script(std::string_view secret);

}  // namespace tavrin::gtk
