// The bridge without a window: what a page message turns into (a refusal, a dispatcher call, a
// window operation, a URL handed on) and the envelope that answers it. A real dispatcher with a
// small table stands behind it; a fake window backend records what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure_kind.hpp"
#include "records/json.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

constexpr bridge::Source kPage{.main_window = true, .page_uri = "tavrin://app/index.html"};
constexpr std::string_view kMalformed = R"({"error":"Malformed message to the launcher"})";

class FakeWindow final : public bridge::Window {
 public:
  std::vector<std::string> ops;
  std::vector<std::string> urls;
  bridge::Done minimizing;  // held until the test says the window is down
  Result<void> open_result;

  void window_op(std::string_view op, bridge::Done done) override {
    ops.emplace_back(op);
    if (op == "minimize") minimizing = std::move(done);
    else if (op == "center") done(fail("no monitor to centre the window on \xff"));
    else done({});
  }
  Result<void> open_url(const std::string& url) override {
    urls.push_back(url);
    return open_result;
  }
};

// Commands the page may call and one it may not (greet).
std::vector<Command> table(std::atomic<int>& runs) {
  std::vector<Command> out;
  out.push_back({"get_install_dir", Runs::Immediately, Page::MayCall,
                 [&runs](CommandContext&, const Arguments&) -> Result<std::string> {
                   ++runs;
                   return R"("C:\\Games \"WoW\"")";
                 }});
  out.push_back({"fetch_articles", Runs::InBackground, Page::MayCall,
                 [&runs](CommandContext&, const Arguments&) -> Result<std::string> {
                   ++runs;
                   return fail("the server said \"no\" \xff\xfe");
                 }});
  out.push_back({"download_updates", Runs::Immediately, Page::MayCall,
                 [&runs](CommandContext&, const Arguments&) -> Result<std::string> {
                   ++runs;
                   return fail(failure::with_kind(failure::kBusy, "Download failed: 503 Service Unavailable for a"));
                 }});
  out.push_back({"launch_game", Runs::Immediately, Page::MayCall,
                 [&runs](CommandContext&, const Arguments& args) -> Result<std::string> {
                   auto realm = decode<std::string>(args, "realm");
                   if (!realm) return fail(realm.error());
                   ++runs;
                   std::string text;
                   json::append_string(text, "to " + *realm);
                   return text;
                 }});
  out.push_back({"greet", Runs::Immediately, Page::MayNotCall,
                 [&runs](CommandContext&, const Arguments&) -> Result<std::string> {
                   ++runs;
                   return std::string("null");
                 }});
  return out;
}

class BridgeTest : public ::testing::Test {
 protected:
  std::atomic<int> runs{0};
  test::TestApp app{"/nonexistent", test::settings_for(1)};
  Dispatcher dispatcher{app, table(runs)};
  FakeWindow window;
  bridge::Bridge bridge{dispatcher, window};

  // `fields` is a JSON object without the secret; the bridge's own secret goes first.
  std::string signed_message(std::string_view fields) const {
    return R"({"secret":")" + bridge.secret() + "\"," + std::string(fields.substr(1));
  }

  // Handles one message and returns what it was answered with, once every background command
  // has finished; fails the test unless exactly one answer came.
  std::optional<std::string> answer(std::optional<std::string_view> text, bridge::Source source = kPage) {
    std::mutex mutex;
    std::vector<std::string> got;
    bridge.handle(text, source, [&](std::string envelope) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(envelope));
    });
    dispatcher.wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_LE(got.size(), 1u) << "answered more than once";
    if (got.empty()) return std::nullopt;
    return got.front();
  }
};

TEST_F(BridgeTest, MessagesThatAreNotRequestsAreMalformed) {
  const std::string no_kind = signed_message(R"({"cmd":"get_install_dir"})");
  const std::string unknown_kind = signed_message(R"({"kind":"eval","cmd":"get_install_dir"})");
  const std::string kind_not_text = signed_message(R"({"kind":["invoke"],"cmd":"get_install_dir"})");
  const std::string bad_utf8 = signed_message("{\"kind\":\"invoke\",\"cmd\":\"get_install_dir\xff\"}");
  const std::vector<std::optional<std::string_view>> messages = {
      std::nullopt,  // the page posted something other than a string
      "",
      "invoke",
      R"({"kind":"invoke")",
      "[]",
      "null",
      R"("{\"kind\":\"invoke\"}")",
      no_kind,
      unknown_kind,
      kind_not_text,
      bad_utf8,
      R"({"kind":"nonsense","secret":"wrong"})",  // malformed before anything is checked
  };
  for (const auto& text : messages) {
    SCOPED_TRACE(text.value_or("(not a string)"));
    EXPECT_EQ(answer(text), kMalformed);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(window.ops.empty());
}

TEST_F(BridgeTest, SendersOutsideThePageReachNothing) {
  struct Case {
    std::string what;
    std::string message;
    bridge::Source source;
    std::string refusal;
  };
  const std::string invoke = R"({"kind":"invoke","cmd":"get_install_dir","args":{}})";
  const std::string show = R"({"kind":"window","op":"show"})";
  const std::string open = R"({"kind":"open_url","url":"https://example.com/"})";
  const auto with_secret = [](std::string_view secret, std::string_view fields) {
    return R"({"secret":")" + std::string(secret) + "\"," + std::string(fields.substr(1));
  };
  const bridge::Source elsewhere{.main_window = true, .page_uri = "https://evil.example/tavrin://app/"};
  const bridge::Source other_view{.main_window = false, .page_uri = kPage.page_uri};
  std::string near_secret = bridge.secret();  // one digit off
  near_secret.back() = near_secret.back() == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {"no secret", invoke, kPage, "Command get_install_dir not allowed outside the top frame"},
      {"wrong secret", with_secret(near_secret, invoke), kPage,
       "Command get_install_dir not allowed outside the top frame"},
      {"wrong secret", with_secret(near_secret, show), kPage,
       "Command window.show not allowed outside the top frame"},
      {"wrong secret", with_secret(near_secret, open), kPage,
       "Command open_url not allowed outside the top frame"},
      {"foreign origin", signed_message(invoke), elsewhere,
       "Command get_install_dir not allowed from origin https://evil.example"},
      {"foreign origin", signed_message(show), elsewhere,
       "Command window.show not allowed from origin https://evil.example"},
      {"foreign origin", signed_message(open), elsewhere,
       "Command open_url not allowed from origin https://evil.example"},
      {"another view", signed_message(invoke), other_view, "Command get_install_dir not allowed by ACL"},
      {"registered but not the page's", signed_message(R"({"kind":"invoke","cmd":"greet"})"), kPage,
       "Command greet not allowed by ACL"},
      {"an operation no window has", signed_message(R"({"kind":"window","op":"maximize"})"), kPage,
       "Command window.maximize not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.message);
    std::string expected = R"({"error":")" + c.refusal + "\"}";
    EXPECT_EQ(answer(c.message, c.source), expected);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(window.ops.empty());
  EXPECT_TRUE(window.urls.empty());
}

TEST_F(BridgeTest, InvokeReachesTheDispatcher) {
  struct Case {
    std::string message;
    std::string envelope;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"invoke","cmd":"get_install_dir"})", R"({"ok":"C:\\Games \"WoW\""})"},
      {R"({"kind":"invoke","cmd":"launch_game","args":{"realm":"Tavrin \"PvP\""}})",
       R"({"ok":"to Tavrin \"PvP\""})"},
      // Without "args" the command gets an empty object.
      {R"({"kind":"invoke","cmd":"launch_game"})",
       R"({"error":"invalid args `realm` for command `launch_game`: command launch_game missing required key realm"})"},
      {R"({"kind":"invoke","cmd":"launch_game","args":[1]})",
       R"({"error":"invalid args `realm` for command `launch_game`: invalid type: sequence, expected a map"})"},
      // An unknown name passes the access check so that the dispatcher can say it is unknown.
      {R"({"kind":"invoke","cmd":"Greet"})", R"({"error":"Command Greet not found"})"},
      // Answered from a pool thread; the cause's quotes are escaped and its stray bytes become U+FFFD.
      {R"({"kind":"invoke","cmd":"fetch_articles"})",
       "{\"error\":\"the server said \\\"no\\\" \xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      // The kind of failure a command named comes off the text into a field of its own.
      {R"({"kind":"invoke","cmd":"download_updates"})",
       R"({"error":"Download failed: 503 Service Unavailable for a","kind":"busy"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(answer(signed_message(c.message)), c.envelope);
  }
  EXPECT_EQ(runs, 4);  // the two argument errors and the unknown name ran nothing
}

TEST_F(BridgeTest, WindowOperationsGoToTheBackend) {
  const auto op = [this](std::string_view name) {
    return answer(signed_message(R"({"kind":"window","op":")" + std::string(name) + "\"}"));
  };
  EXPECT_EQ(op("show"), R"({"ok":null})");
  EXPECT_EQ(op("close"), R"({"ok":null})");
  EXPECT_EQ(op("start_dragging"), R"({"ok":null})");
  // The backend's failure reaches the page as valid UTF-8.
  EXPECT_EQ(op("center"), "{\"error\":\"no monitor to centre the window on \xEF\xBF\xBD\"}");

  // Minimize is answered when the backend says the window is down, not when it is asked.
  std::vector<std::string> got;
  bridge.handle(signed_message(R"({"kind":"window","op":"minimize"})"), kPage,
                [&](std::string envelope) { got.push_back(std::move(envelope)); });
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(window.minimizing);
  window.minimizing({});
  EXPECT_EQ(got, std::vector<std::string>{R"({"ok":null})"});

  EXPECT_EQ(window.ops, (std::vector<std::string>{"show", "close", "start_dragging", "center", "minimize"}));
  EXPECT_EQ(runs, 0);
}

TEST_F(BridgeTest, OpeningUrls) {
  const auto open = [this](std::string_view url) {
    std::string fields = R"({"kind":"open_url","url":)";
    json::append_string(fields, url);
    return answer(signed_message(fields + "}"));
  };
  EXPECT_EQ(open("file:///etc/passwd"), R"({"error":"Not allowed to open URL: file:///etc/passwd"})");
  EXPECT_EQ(open("javascript:alert(\"x\")"), R"j({"error":"Not allowed to open URL: javascript:alert(\"x\")"})j");
  EXPECT_EQ(open("https://example.com/a\nb"), R"({"error":"Not allowed to open URL: https://example.com/a\nb"})");
  EXPECT_TRUE(window.urls.empty());

  EXPECT_EQ(open("https://example.com/news?id=1"), R"({"ok":null})");
  EXPECT_EQ(open("mailto:gm@example.com"), R"({"ok":null})");
  window.open_result = fail("no handler for mailto");
  EXPECT_EQ(open("mailto:gm@example.com"), R"({"error":"no handler for mailto"})");
  EXPECT_EQ(window.urls,
            (std::vector<std::string>{"https://example.com/news?id=1", "mailto:gm@example.com", "mailto:gm@example.com"}));
}

TEST_F(BridgeTest, PageScriptCarriesTheSecret) {
  std::ifstream in(TAVRIN_BRIDGE_INJECT_JS, std::ios::binary);
  ASSERT_TRUE(in) << TAVRIN_BRIDGE_INJECT_JS;
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (auto [mark, value] : {std::pair<std::string, std::string>{"'@@SECRET@@'", "'" + bridge.secret() + "'"},
                             {"'@@CHANNEL@@'", "'tavrin'"}}) {
    const auto at = source.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    source.replace(at, mark.size(), value);
  }
  // The compiled-in text is the file, byte for byte, with the two marks filled in once each.
  EXPECT_EQ(bridge.page_script(), source);

  EXPECT_EQ(bridge.secret().size(), 64u);
  EXPECT_EQ(bridge.secret().find_first_not_of("0123456789abcdef"), std::string::npos);
  bridge::Bridge other{dispatcher, window};
  EXPECT_NE(other.secret(), bridge.secret());
  // A message signed by another run's bridge is not this page's.
  EXPECT_EQ(answer(R"({"secret":")" + other.secret() + R"(","kind":"window","op":"show"})"),
            R"({"error":"Command window.show not allowed outside the top frame"})");
}

}  // namespace
}  // namespace tavrin
