/*
 * Routes each call to its table entry. once() makes the responder fire a single time with UTF-8
 * error text, and admit() looks the name up and applies the access column. call() parses text
 * arguments, and run() runs the body inline or on the pool, with run_guarded turning exceptions
 * into error answers.
 */
#include "dispatch/dispatcher.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace tavrin {
namespace {

// Makes sure a responder fires once even if a body misbehaves, and that an error text is valid
// UTF-8 whatever bytes a cause carried in (a folder's name, a server's text).
Responder once(Responder respond) {
  // Every copy of the returned function shares this flag, so any answer after the first is
  // dropped.
  auto done = std::make_shared<std::once_flag>();
  return [done, respond = std::move(respond)](Result<std::string> answer) {
    // Errors are cleaned before call_once, so even a dropped answer is converted; success JSON
    // passes untouched.
    if (!answer) answer = fail(display_text(answer.error()));
    std::call_once(*done, [&] { respond(std::move(answer)); });
  };
}

Result<std::string> run_guarded(const Command& command, CommandContext& ctx, const Arguments& args) {
  try {
    return command.run(ctx, args);
  } catch (const std::exception& e) {
    return fail("Command " + command.name + " failed: " + e.what());
  } catch (...) {
    return fail("Command " + command.name + " failed");
  }
}

}  // namespace

Dispatcher::Dispatcher(App& app, std::vector<Command> table, Env env)
    : app_(app), table_(std::move(table)), env_(env) {}

const Command* Dispatcher::admit(std::string_view name, Caller caller, const Responder& respond) const {
  const Command* command = nullptr;
  // The loop runs to the end, so with two entries of one name the later one is used.
  for (const auto& entry : table_)
    if (entry.name == name) command = &entry;  // byte-exact: "Greet" is not "greet"
  if (!command) {
    respond(fail("Command " + std::string(name) + " not found"));
  } else if (caller == Caller::MainWindow && command->page == Page::MayNotCall) {
    respond(fail("Command " + std::string(name) + " not allowed by ACL"));
    // Null tells call() that the refusal has already been answered.
    command = nullptr;
  }
  return command;
}

void Dispatcher::call(std::string_view name, std::string_view args_json, Responder respond, Caller caller) {
  respond = once(std::move(respond));
  const Command* command = admit(name, caller, respond);
  if (!command) return;
  // Empty text reads as "{}", so a command without arguments still finds an object at node 0.
  auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!args) return respond(fail(invalid_args(name, "args", args.error())));
  run(*command, Arguments{command->name, std::move(*args), 0}, std::move(respond));
}

void Dispatcher::call(std::string_view name, json::Document args, std::uint32_t root, Responder respond,
                      Caller caller) {
  respond = once(std::move(respond));
  if (const Command* command = admit(name, caller, respond))
    run(*command, Arguments{command->name, std::move(args), root}, std::move(respond));
}

void Dispatcher::run(const Command& command, Arguments args, Responder respond) {
  if (command.runs == Runs::Immediately) {
    CommandContext ctx{app_, folders_, env_};
    return respond(run_guarded(command, ctx, args));
  }
  // `command` is held by reference: table_ is const and declared before pool_, so it outlives the
  // workers that the pool's destructor joins.
  pool_.submit([this, &command, args = std::move(args), respond = std::move(respond)]() {
    CommandContext ctx{app_, folders_, env_};
    respond(run_guarded(command, ctx, args));
  });
}

}  // namespace tavrin
