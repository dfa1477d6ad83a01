/*
 * Decides what the page may ask of the native side. Every check first runs check_sender, which
 * refuses a message that did not come through the main window, lacks the bridge's secret, or comes
 * from a page whose origin is not kAppOrigin; each check then adds its own rule. origin_of and
 * may_open_externally both rest on scheme_of, so a URI with a malformed scheme gets origin "null"
 * and is never opened externally.
 */
#include "shell/access.hpp"

#include <array>

#include "base/text.hpp"

namespace tavrin::access {
namespace {

// The only operations check_window_op accepts; any other op that passes the sender checks is
// refused as not found.
constexpr std::array<std::string_view, 7> kWindowOps{"center", "show", "minimize", "close",
                                                     "start_dragging", "ask_before_close",
                                                     "close_without_asking"};

// The scheme of a URI (lower-cased), or empty when it has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  // The scheme grammar of RFC 3986: a letter first, then letters, digits, '+', '-' or '.';
  // "1http:x" and ":x" have no scheme.
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return ascii_lower(uri.substr(0, colon));
}

// Checks that hold for every kind of message: the right window, the top frame's bridge, the
// app's own origin. `name` is what the refusal calls the operation.
std::optional<std::string> check_sender(const Sender& sender, std::string_view name) {
  const std::string command = "Command " + std::string(name);
  // The order fixes which refusal the page sees: the window first, then the secret, then the
  // origin.
  if (!sender.main_window) return command + " not allowed by ACL";
  if (!sender.from_bridge) return command + " not allowed outside the top frame";
  if (auto origin = origin_of(sender.page_uri); origin != kAppOrigin)
    return command + " not allowed from origin " + origin;
  return std::nullopt;
}

}  // namespace

std::string origin_of(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return "null";
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return "null";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An authority that is empty, or holds only user info, has no origin.
  if (authority.empty()) return "null";
  return scheme + "://" + ascii_lower(authority);
}

std::optional<std::string> check_command(const Sender& sender, std::string_view command) {
  return check_sender(sender, command);
}

std::optional<std::string> check_window_op(const Sender& sender, std::string_view op) {
  const std::string name = "window." + std::string(op);
  if (auto refused = check_sender(sender, name)) return refused;
  for (auto known : kWindowOps)
    if (known == op) return std::nullopt;
  // A sender that fails the shared checks gets that refusal even for an unknown op; only a
  // permitted sender sees "not found".
  return "Command " + name + " not found";
}

std::optional<std::string> check_open_url(const Sender& sender, std::string_view url) {
  if (auto refused = check_sender(sender, "open_url")) return refused;
  if (!may_open_externally(url)) return "Not allowed to open URL: " + std::string(url);
  return std::nullopt;
}

bool may_open_externally(std::string_view url) {
  // Control characters and DEL anywhere refuse the URL before its scheme is read.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  const std::string scheme = scheme_of(url);
  std::string_view rest = url.substr(scheme.empty() ? 0 : scheme.size() + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") return true;
  return false;
}

Navigation decide_navigation(std::string_view uri, bool user_gesture) {
  // The app's origin is tested first, so in-app links never reach the external rule; the about:
  // comparison ignores case.
  if (origin_of(uri) == kAppOrigin) return Navigation::Allow;
  const std::string lower = ascii_lower(uri);
  if (lower == "about:blank" || lower == "about:srcdoc") return Navigation::Allow;
  // Without a user gesture even an http link is refused rather than opened.
  if (user_gesture && may_open_externally(uri)) return Navigation::OpenExternally;
  return Navigation::Refuse;
}

}  // namespace tavrin::access
