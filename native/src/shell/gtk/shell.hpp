// The launcher's window on GTK 3 and WebKitGTK: the frameless main window, the page served from
// the compiled-in table, the page's messages carried to and from the bridge (shell/bridge.hpp)
// with the window operations it asks for, and event delivery.
// run() owns the process's main thread; emit() may be called from any thread.
// This header deliberately exposes no GTK or WebKit type.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/app_context.hpp"

namespace tavrin::gtk {

// Opens the display, creates the main window hidden, loads the page and runs the GTK main loop
// until the window is closed. Call once, from the main thread. `context` and `dispatcher` must
// outlive the call. Fails (before any window exists) when the display cannot be opened.
Result<void> run(const AppContext& context, Dispatcher& dispatcher);

// Sends an event to every listener of `event` in the page. Any thread: the delivery is posted
// to the main loop. Events sent while no page listens, or after the window is gone, are lost.
void emit(std::string_view event, std::string payload_json);

// The shell's per-user resource folder: the XDG data folder + "/com.tavrin.launcher". Used as
// the launcher directory's fallback. Any thread.
Result<std::filesystem::path> resource_dir();

}  // namespace tavrin::gtk
