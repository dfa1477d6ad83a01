// The application's fixed description: identity, the main window's attributes and the page
// compiled into the executable. Built once at start-up (on its own thread) and read by the window
// (the GTK shell and its bridge) for the rest of the run; immutable once built, so any thread may
// read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/content.hpp"

namespace tavrin {

inline constexpr std::string_view kProductName = "Tavrin-WoW";
// Also the name of the per-user data folder that keeps the page's local storage.
inline constexpr std::string_view kApplicationId = "com.tavrin.launcher";

struct WindowDescription {
  std::string label = "main";
  std::string title = "Tavrin-WoW Launcher      ";  // six trailing spaces, as shipped
  int width = 1100;                                 // inner size in logical pixels
  int height = 680;
  bool visible_at_start = false;                    // the page shows it once it has centred it
  bool decorated = false;                           // the page draws its own title strip
  bool resizable = false;
  bool file_drop = true;
  bool zoom_shortcuts = false;
};

struct AppContext {
  WindowDescription window;
  content::Table page;
  content::Table icons;                 // "<size>.png" files and icon.svg (may be empty)
};

// Checks the compiled-in tables (each path starts with "/" and appears once) and assembles
// the context. The error text names the offending table and path.
Result<AppContext> build_app_context(content::Table page, content::Table icons);

}  // namespace tavrin
