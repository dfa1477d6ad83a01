// The main window's access decisions as tables: who may call what, which URLs leave for the
// system's handler, and where the view may navigate.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/access.hpp"

namespace tavrin::access {
namespace {

// The baseline sender for every table: the main window, a message that came through the bridge
// with its secret, and a page on the app origin. Each refused case changes exactly one of these
// three fields, so each refusal can be traced to one check.
constexpr Sender kPage{.main_window = true, .from_bridge = true, .page_uri = "tavrin://app/index.html"};

// Keeps main_window and from_bridge true so that only the page URI varies, which isolates the
// origin check.
Sender on(std::string_view uri) { return {.main_window = true, .from_bridge = true, .page_uri = uri}; }

TEST(Access, CommandsFromThePage) {
  struct Case {
    Sender sender;
    std::string command;
    std::optional<std::string> refusal;
  };
  // Same origin and secret as the page, but not the main window, so the expected refusal is the
  // ACL text rather than an origin one.
  const Sender other_window{.main_window = false, .from_bridge = true, .page_uri = kPage.page_uri};
  // Main window and right origin, but the message did not arrive with the bridge's secret, which
  // is reported as coming from outside the top frame.
  const Sender no_secret{.main_window = true, .from_bridge = false, .page_uri = kPage.page_uri};
  // "Greet" is accepted from the page but refused from an empty URI with origin null, so the
  // origin check runs before any name lookup.
  const std::vector<Case> cases = {
      {kPage, "check_for_updates", std::nullopt},
      {kPage, "repair_check", std::nullopt},
      {kPage, "download_updates", std::nullopt},
      {kPage, "cancel_download", std::nullopt},
      {kPage, "launch_game", std::nullopt},
      {kPage, "fetch_articles", std::nullopt},
      {kPage, "get_install_dir", std::nullopt},
      // Names are the dispatcher's: it says "not found" or "not allowed by ACL" (greet).
      {kPage, "greet", std::nullopt},
      {kPage, "Greet", std::nullopt},
      {on("tavrin://APP/assets/x"), "get_install_dir", std::nullopt},
      {other_window, "get_install_dir", "Command get_install_dir not allowed by ACL"},
      {no_secret, "cancel_download", "Command cancel_download not allowed outside the top frame"},
      {on("https://evil.example/tavrin://app/"), "launch_game",
       "Command launch_game not allowed from origin https://evil.example"},
      {on("tavrin://app.evil/index.html"), "launch_game",
       "Command launch_game not allowed from origin tavrin://app.evil"},
      {on("tavrin://app:8080/index.html"), "launch_game",
       "Command launch_game not allowed from origin tavrin://app:8080"},
      {on("about:blank"), "get_install_dir", "Command get_install_dir not allowed from origin null"},
      {on(""), "Greet", "Command Greet not allowed from origin null"},
  };
  for (const auto& c : cases) {
    // Labels any failure with both the command and the page URI, because the same command appears
    // under several senders.
    SCOPED_TRACE(c.command + " from " + std::string(c.sender.page_uri));
    EXPECT_EQ(check_command(c.sender, c.command), c.refusal);
  }
}

// Each allowed operation yields nullopt. Refusals prefix the operation with "window." so that it
// reads like a command name, and an unknown operation is reported as not found.
TEST(Access, WindowOperations) {
  for (std::string op : {"center", "show", "minimize", "close", "start_dragging", "ask_before_close",
                          "close_without_asking"})
    EXPECT_EQ(check_window_op(kPage, op), std::nullopt) << op;
  EXPECT_EQ(check_window_op(kPage, "maximize"), "Command window.maximize not found");
  EXPECT_EQ(check_window_op(on("https://example.com/"), "show"),
            "Command window.show not allowed from origin https://example.com");
  // Dropping only from_bridge gives the top-frame refusal, matching check_command for the same
  // sender.
  EXPECT_EQ(check_window_op(Sender{.main_window = true, .from_bridge = false, .page_uri = kPage.page_uri}, "close"),
            "Command window.close not allowed outside the top frame");
}

// For the page, check_open_url must agree with may_open_externally on every URL, and a refusal
// quotes the URL verbatim. Only http, https, mailto and tel pass, with the scheme matched in any
// case. An http(s) URL also needs a host after "//", and one with an embedded newline is refused.
TEST(Access, OpeningUrls) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", true},     {"http://example.com/a?b#c", true},
      {"HTTPS://EXAMPLE.COM/", true},     {"mailto:gm@example.com", true},
      {"tel:+15550100", true},            {"https:", false},
      {"https://", false},                {"http:/example.com", false},
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},      {"tavrin://app/index.html", false},
      {"example.com", false},             {"", false},
      {"https://example.com/\nx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(may_open_externally(c.url), c.allowed);
    EXPECT_EQ(check_open_url(kPage, c.url),
              c.allowed ? std::nullopt : std::optional<std::string>("Not allowed to open URL: " + c.url));
  }
  // A page on a foreign origin is refused as the open_url command before its URL is judged, even
  // though that URL would pass.
  EXPECT_EQ(check_open_url(on("https://example.com/"), "https://example.com/"),
            "Command open_url not allowed from origin https://example.com");
}

// Pages on the app origin, about:blank and about:srcdoc stay in the view. An external http(s) or
// mailto target is handed to the system only with a user gesture. file:, data: and another tavrin
// host are refused even with one.
TEST(Access, Navigation) {
  struct Case {
    std::string uri;
    bool gesture;
    Navigation decision;
  };
  const std::vector<Case> cases = {
      {"tavrin://app/index.html", false, Navigation::Allow},
      {"tavrin://app/other", true, Navigation::Allow},
      {"about:blank", false, Navigation::Allow},
      {"about:srcdoc", false, Navigation::Allow},
      {"https://example.com/", true, Navigation::OpenExternally},
      {"mailto:gm@example.com", true, Navigation::OpenExternally},
      {"https://example.com/", false, Navigation::Refuse},  // scripts cannot send the user away
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"data:text/html,hi", true, Navigation::Refuse},
      {"tavrin://elsewhere/index.html", true, Navigation::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.uri, c.gesture), c.decision) << c.uri << " gesture " << c.gesture;
}

// origin_of lowercases scheme and host, drops user info, path and query, and keeps an explicit
// port. A URI without an authority, such as mailto: or a relative path, gives "null".
TEST(Access, Origins) {
  EXPECT_EQ(origin_of("tavrin://app/index.html"), "tavrin://app");
  EXPECT_EQ(origin_of("TAVRIN://App"), "tavrin://app");
  EXPECT_EQ(origin_of("tavrin://someone@app/x"), "tavrin://app");
  EXPECT_EQ(origin_of("https://example.com:8443/a?b"), "https://example.com:8443");
  EXPECT_EQ(origin_of("mailto:x@example.com"), "null");
  EXPECT_EQ(origin_of("/relative/path"), "null");
}

}  // namespace
}  // namespace tavrin::access
