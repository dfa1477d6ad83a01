// tavrin-launcher-cli: the launcher's commands over standard streams, for tests, scripting and
// server operators. One JSON request per input line; answers and events leave as JSON lines.
//   in:  {"id": 1, "cmd": "check_for_updates", "params": {...}}
//   out: {"id":1,"ok":<value>} | {"id":1,"error":"<text>"[,"kind":"<kind>"]} | {"event":"<name>","payload":<value>}
// Calls run exactly as from the page (the main window's access list applies), one after another in
// the order they were sent; only cancel_download acts at once.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/failure_kind.hpp"
#include "common/app.hpp"
#include "common/launcher_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/platform.hpp"
#include "records/json.hpp"
#include "resources/fingerprint.hpp"

namespace tavrin {
namespace {

// Serialises every output line: answers come from pool threads and events from commands.
class LineWriter {
 public:
  void write(const std::string& line) { write({std::string_view(line)}); }
  // One line from pieces, so a large answer is not copied into a line of its own first.
  void write(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(mutex_);
    for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class CliApp final : public App {
 public:
  CliApp(LineWriter& out, std::optional<std::filesystem::path> dir) : out_(out), dir_(std::move(dir)) {}

  const Settings& settings() const override { return build_settings(); }

  Result<std::filesystem::path> launcher_dir() const override {
    if (dir_) return *dir_;
    return resolve_launcher_dir([]() -> Result<std::filesystem::path> {
      return fail("the headless driver has no resource directory");
    });
  }

  void emit(std::string_view event, std::string payload_json) override {
    std::string line = "{\"event\":";
    json::append_string(line, event);
    line += ",\"payload\":" + payload_json + "}";
    out_.write(line);
  }

 private:
  LineWriter& out_;
  std::optional<std::filesystem::path> dir_;
};

void answer(LineWriter& out, const std::string& id, const Result<std::string>& result) {
  if (result) return out.write({"{\"id\":", id, ",\"ok\":", *result, "}"});
  const failure::Split error = failure::split_kind(result.error());
  std::string line = "{\"id\":" + id + ",\"error\":";
  json::append_string(line, error.text);
  if (!error.kind.empty()) {
    line += ",\"kind\":";
    json::append_string(line, error.kind);
  }
  line += "}";
  out.write(line);
}

// One request line: its id (as JSON text), command, and the parsed line with the node of its
// params (an empty object stands in for absent or null params).
struct Request {
  std::string id, cmd;
  json::Document doc;
  std::uint32_t params = 0;
};
Result<Request> read_request(const std::string& line) {
  auto doc = json::parse(line);
  if (!doc) return fail("invalid request: " + doc.error());
  const auto& nodes = doc->nodes;
  if (nodes[0].kind != json::Kind::Object) return fail("invalid request: expected a JSON object");
  Request r;
  bool has_id = false, has_cmd = false;
  std::uint32_t child = 1;
  for (std::uint32_t m = 0; m < nodes[0].count; ++m) {
    const std::string& key = nodes[child].text;
    std::uint32_t value = nodes[child].next;
    if (key == "id") {
      const auto kind = nodes[value].kind;
      if (kind != json::Kind::UInt && kind != json::Kind::NegInt && kind != json::Kind::Float)
        return fail("invalid request: id must be a number");
      r.id = json::to_text(*doc, value);
      has_id = true;
    } else if (key == "cmd") {
      if (nodes[value].kind != json::Kind::String) return fail("invalid request: cmd must be a string");
      r.cmd = nodes[value].text;
      has_cmd = true;
    } else if (key == "params") {
      r.params = nodes[value].kind == json::Kind::Null ? 0 : value;
    }
    child = nodes[value].next;
  }
  if (!has_id) return fail("invalid request: missing id");
  if (!has_cmd) return fail("invalid request: missing cmd");
  if (r.params == 0) {
    // No params: the call gets an empty object of its own.
    auto empty = json::parse("{}");
    r.doc = std::move(*empty);
  } else {
    r.doc = std::move(*doc);
  }
  return r;
}

// Runs the requests one after another, in the order they were read: a script that sends a check
// after a download gets the check of the downloaded folder, and every answer comes in its
// request's turn. A line that is not a request takes its turn too, with its error.
class InOrder {
 public:
  InOrder(Dispatcher& dispatcher, LineWriter& out) : dispatcher_(dispatcher), out_(out) {
    runner_ = std::thread([this] { run(); });
  }
  ~InOrder() { finish(); }

  void push(Result<Request> request) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
    }
    wake_.notify_one();
  }

  // Waits until every request pushed has been answered.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
    if (runner_.joinable()) runner_.join();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Result<Request> next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (!next) {
        answer(out_, "null", fail(next.error()));
        continue;
      }
      std::promise<void> answered;
      dispatcher_.call(next->cmd, std::move(next->doc), next->params,
                       [this, id = next->id, &answered](Result<std::string> result) {
                         answer(out_, id, result);
                         answered.set_value();
                       });
      answered.get_future().wait();
    }
  }

  Dispatcher& dispatcher_;
  LineWriter& out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Result<Request>> queue_;
  bool closed_ = false;
  std::thread runner_;
};

int run(int argc, char** argv) {
  // Answers are LF-terminated JSON lines on every system.
  platform::use_binary_standard_streams();
  const std::vector<std::string> args = platform::arguments_utf8(argc, argv);
  std::optional<std::filesystem::path> dir;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") {
      std::fputs(about_text("tavrin-launcher-cli", build_settings()).c_str(), stdout);
      return 0;
    }
    if (args[i] == "--dir" && i + 1 < args.size()) {
      dir = std::filesystem::absolute(platform::path_from_utf8(args[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--dir LAUNCHER_DIR] < requests.jsonl\n       %s --version\n",
                   args.empty() ? "tavrin-launcher-cli" : args[0].c_str(),
                   args.empty() ? "tavrin-launcher-cli" : args[0].c_str());
      return 2;
    }
  }
  LineWriter out;
  CliApp app(out, dir);
  Dispatcher dispatcher(app);
  InOrder in_order(dispatcher, out);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = read_request(line);
    if (request && request->cmd == "cancel_download") {
      // The one command that must not wait: the run it stops is the one it would wait for.
      dispatcher.call(request->cmd, std::move(request->doc), request->params,
                      [&out, id = request->id](Result<std::string> result) { answer(out, id, result); });
      continue;
    }
    in_order.push(std::move(request));
  }
  in_order.finish();
  dispatcher.wait_idle();
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) { return tavrin::run(argc, argv); }
