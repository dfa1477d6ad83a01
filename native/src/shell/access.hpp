// What the page in the main window may ask of the native side, and where its view may go.
// Every message from the page and every navigation passes through here before anything runs.
// Called by the GTK shell on the main thread; pure code, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::access {

// The page is served from its own URI scheme under one fixed origin.
inline constexpr std::string_view kScheme = "tavrin";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "tavrin://app";
inline constexpr std::string_view kStartUri = "tavrin://app/index.html";

// "scheme://host[:port]" with scheme and host lower-cased and user info dropped; "null" for a
// URI without an authority (about:blank, data:, mailto:).
std::string origin_of(std::string_view uri);

// Who sent a page message. The signal that delivers it names neither frame nor origin, so the
// shell supplies what it knows.
struct Sender {
  bool main_window = false;    // it arrived through the main window's view
  bool from_bridge = false;    // it carried the injected bridge's secret (top frame only)
  std::string_view page_uri;   // the view's current URI
};

// Each check answers std::nullopt when the call may proceed, otherwise the refusal text the
// page's promise is rejected with.

// A launcher command: the sender only. Which names exist and which of them the page may call is
// the command table's to say, and the dispatcher's to answer ("Command X not found", "Command X
// not allowed by ACL").
std::optional<std::string> check_command(const Sender& sender, std::string_view command);

// A window operation: "center", "show", "minimize", "close", "start_dragging", "ask_before_close",
// "close_without_asking".
std::optional<std::string> check_window_op(const Sender& sender, std::string_view op);

// Opening a URL with the system's handler.
std::optional<std::string> check_open_url(const Sender& sender, std::string_view url);

// Whether a URL may be handed to the system: "http://…", "https://…", "mailto:…", "tel:…".
bool may_open_externally(std::string_view url);

enum class Navigation { Allow, OpenExternally, Refuse };

// The view stays on the app's origin (WebKit's navigation actions do not say which frame they
// are for, so one rule serves all frames). A link the user followed out of it goes to the
// system browser instead when it may be opened externally; about:blank and about:srcdoc (empty
// frames) are allowed; anything else is refused.
Navigation decide_navigation(std::string_view uri, bool user_gesture);

}  // namespace tavrin::access
