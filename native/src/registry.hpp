// The one door between the page and the native side: the fixed table of commands, the
// main window's access list, and the dispatcher that decodes arguments and answers each call
// exactly once. Called by the window's bridge (GTK main thread) and the headless driver
// (its reader thread); background commands run on the dispatcher's own task pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "common/result.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "task_pool.hpp"

namespace tavrin {

// The download cancel flag: one shared atomic boolean, false at start-up.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the host injects into a command.
struct CommandContext {
  App& app;
  CancelFlag cancel;
};

// One answer: the success value as JSON text, or the error text.
using Responder = std::function<void(Result<std::string>)>;

enum class Runs { Immediately, InBackground };

struct CommandSpec {
  std::string name;
  Runs runs;
  // Decodes the argument object and runs the body. An argument failure returns the
  // invalid-args text without running the body.
  std::function<Result<std::string>(CommandContext&, const json::Document& args)> invoke;
};

// Who is calling: the page in the main window is held to its access list; Internal callers
// (tests of a command that the page may not call) are not.
enum class Caller { MainWindow, Internal };

class Dispatcher {
 public:
  Dispatcher(App& app, std::vector<CommandSpec> table);

  // Answers exactly once through `respond`: inline for immediate commands and refusals, from a
  // pool thread for background commands. Never throws.
  void call(std::string_view name, std::string_view args_json, Responder respond,
            Caller caller = Caller::MainWindow);

  // Blocks until every background command has answered.
  void wait_idle() { pool_.wait_idle(); }

  const CancelFlag& cancel_flag() const { return cancel_; }

 private:
  App& app_;
  std::vector<CommandSpec> table_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  TaskPool pool_;
};

// Whether the main window's page may call `name`.
bool main_window_allows(std::string_view name);

// The launcher's full command table.
std::vector<CommandSpec> launcher_commands();

// ---- helpers for declaring commands ----

// The JSON text of a command's success value.
inline std::string to_json(std::nullptr_t) { return "null"; }
template <class R>
std::string to_json(const R& value) {
  return records::write(value);
}

// Finds `key` in the argument object, or builds the invalid-args error.
Result<std::uint32_t> find_argument(const json::Document& args, std::string_view command,
                                    std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// A command without page arguments: body(ctx) -> Result<R>.
template <class Body>
CommandSpec command(std::string name, Runs runs, Body body) {
  return {std::move(name), runs,
          [body](CommandContext& ctx, const json::Document&) -> Result<std::string> {
            auto r = body(ctx);
            if (!r) return fail(r.error());
            return to_json(*r);
          }};
}

// A command taking the record A under `key`: body(ctx, A) -> Result<R>.
template <class A, class Body>
CommandSpec command_with(std::string name, Runs runs, std::string key, Body body) {
  return {name, runs,
          [name, key, body](CommandContext& ctx, const json::Document& args) -> Result<std::string> {
            auto at = find_argument(args, name, key);
            if (!at) return fail(at.error());
            auto decoded = records::read_value<A>(args, *at);
            if (!decoded) return fail(invalid_args(name, key, decoded.error()));
            auto r = body(ctx, std::move(*decoded));
            if (!r) return fail(r.error());
            return to_json(*r);
          }};
}

}  // namespace tavrin
