#include "shell/bridge.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "base/failure_kind.hpp"
#include "base/text.hpp"
#include "records/json.hpp"
#include "shell/access.hpp"

namespace tavrin::bridge {

// bridge_inject.js, compiled in by the build (embed_text.cmake).
std::string_view inject_script_source();

namespace {

constexpr std::string_view kMalformed = "Malformed message to the launcher";

struct Message {
  std::string secret, kind, cmd, op, url;
  json::Document doc;     // the whole message, parsed once: the command's arguments stay in it
  std::uint32_t args = 0;  // the node of "args"; 0 when there is none
};

// Fields of the wrong type are treated as absent; a missing "args" means no arguments.
Result<Message> read_message(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || doc->nodes[0].kind != json::Kind::Object) return fail(std::string(kMalformed));
  Message m;
  const auto& nodes = doc->nodes;
  std::uint32_t child = 1;
  for (std::uint32_t i = 0; i < nodes[0].count; ++i) {
    const std::string& key = nodes[child].text;
    const std::uint32_t value = nodes[child].next;
    const bool is_text = nodes[value].kind == json::Kind::String;
    if (key == "args") m.args = value;
    else if (is_text && key == "secret") m.secret = nodes[value].text;
    else if (is_text && key == "kind") m.kind = nodes[value].text;
    else if (is_text && key == "cmd") m.cmd = nodes[value].text;
    else if (is_text && key == "op") m.op = nodes[value].text;
    else if (is_text && key == "url") m.url = nodes[value].text;
    child = nodes[value].next;
  }
  m.doc = std::move(*doc);
  return m;
}

// `answer` holds the success value's JSON text or the error text, with the kind of failure it
// reports when a command named one (failure_kind.hpp): {"error":TEXT,"kind":KIND}. The error text is
// made valid UTF-8 here as well: the page's side reads the envelope as a string and would mangle
// the rest.
std::string envelope(const Result<std::string>& answer) {
  if (answer) return "{\"ok\":" + *answer + "}";
  const failure::Split error = failure::split_kind(answer.error());
  std::string text = "{\"error\":";
  json::append_string(text, display_text(error.text));
  if (!error.kind.empty()) {
    text += ",\"kind\":";
    json::append_string(text, error.kind);
  }
  text += "}";
  return text;
}

using Reply = std::function<void(Result<std::string>)>;

Reply reply_through(Deliver deliver) {
  return [deliver = std::move(deliver)](Result<std::string> answer) { deliver(envelope(answer)); };
}

// The bridge's only contact with the command table: the call itself, whose name and access the
// dispatcher decides. `reply` may run on a pool thread.
void call_command(Dispatcher& dispatcher, const access::Sender& sender, Message& message, Reply reply) {
  if (auto refused = access::check_command(sender, message.cmd)) return reply(fail(*refused));
  if (message.args == 0) return dispatcher.call(message.cmd, "{}", std::move(reply), Caller::MainWindow);
  dispatcher.call(message.cmd, std::move(message.doc), message.args, std::move(reply), Caller::MainWindow);
}

std::string random_secret() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (int i = 0; i < 8; ++i) {
    auto word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) secret.push_back(kHex[word & 0xf]);
  }
  return secret;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

Bridge::Bridge(Dispatcher& dispatcher, Window& window)
    : dispatcher_(dispatcher), window_(window), secret_(random_secret()) {}

std::string Bridge::page_script() const {
  std::string script(inject_script_source());
  replace_all(script, "@@SECRET@@", secret_);
  replace_all(script, "@@CHANNEL@@", kChannel);
  return script;
}

void Bridge::handle(std::optional<std::string_view> text, const Source& source, Deliver deliver) {
  Reply reply = reply_through(std::move(deliver));
  Result<Message> message = text ? read_message(*text) : Result<Message>(fail(std::string(kMalformed)));
  if (!message) return reply(fail(message.error()));
  const access::Sender sender{.main_window = source.main_window,
                              .from_bridge = message->secret == secret_,
                              .page_uri = source.page_uri};
  if (message->kind == "invoke") {
    call_command(dispatcher_, sender, *message, std::move(reply));
  } else if (message->kind == "window") {
    if (auto refused = access::check_window_op(sender, message->op)) return reply(fail(*refused));
    window_.window_op(message->op, [reply = std::move(reply)](Result<void> done) {
      if (!done) return reply(fail(done.error()));
      reply(std::string("null"));
    });
  } else if (message->kind == "open_url") {
    if (auto refused = access::check_open_url(sender, message->url)) return reply(fail(*refused));
    auto opened = window_.open_url(message->url);
    if (!opened) return reply(fail(opened.error()));
    reply(std::string("null"));
  } else {
    reply(fail(std::string(kMalformed)));
  }
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script = "(function(t){if(t&&t.__event)t.__event(";
  json::append_string(script, event);
  script += ",";
  json::append_string(script, payload_json);
  script += ");})(window.__TAVRIN__);";
  return script;
}

}  // namespace tavrin::bridge
