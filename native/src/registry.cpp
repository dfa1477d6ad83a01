/*
 * Routes a page's call by name to one entry of a fixed command table and answers it once. call
 * wraps the responder, finds the entry by exact name, refuses unknown names and, for the main
 * window, names outside its list, then parses the argument text. It runs the entry inline or on
 * the task pool, and any exception becomes an error answer. find_argument walks the parsed node
 * array so that command_with can decode one key. launcher_commands joins the part tables in a
 * fixed order.
 */
#include "registry.hpp"

#include <array>
#include <exception>
#include <mutex>

#include "commands.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

// The page's grant: every launcher command except greet.
constexpr std::array kMainWindowCommands{
    std::string_view("check_for_updates"), std::string_view("repair_check"),
    std::string_view("download_updates"),  std::string_view("cancel_download"),
    std::string_view("launch_game"),       std::string_view("fetch_articles"),
    std::string_view("get_install_dir"),   std::string_view("is_game_installed"),
};

// Makes sure a responder fires once even if a body misbehaves, and that an error text is valid
// UTF-8 whatever bytes a cause carried in (a folder's name, a server's text).
Responder once(Responder respond) {
  // The flag is shared, so every copy of the returned responder (the pool task holds one) still
  // fires at most once between them.
  auto done = std::make_shared<std::once_flag>();
  return [done, respond = std::move(respond)](Result<std::string> answer) {
    if (!answer) answer = fail(display_text(answer.error()));
    // A later call finds the flag set and its answer is dropped.
    std::call_once(*done, [&] { respond(std::move(answer)); });
  };
}

Result<std::string> run_guarded(const CommandSpec& spec, CommandContext& ctx,
                                const json::Document& args) {
  // Exceptions from decoding or from the body become error answers here, so nothing escapes call
  // or a pool thread.
  try {
    return spec.invoke(ctx, args);
  } catch (const std::exception& e) {
    return fail("Command " + spec.name + " failed: " + e.what());
  } catch (...) {
    return fail("Command " + spec.name + " failed");
  }
}

}  // namespace

bool main_window_allows(std::string_view name) {
  for (auto allowed : kMainWindowCommands)
    if (allowed == name) return true;
  return false;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<std::uint32_t> find_argument(const json::Document& args, std::string_view command,
                                    std::string_view key) {
  // Layout relied on: nodes[0] is the root and its first key is nodes[1]. Each key's next is its
  // value, and that value's next is the following key. For {"a":1,"b":2}, child=1 is "a", and the
  // next of "a"'s value leads to "b".
  const json::Node& root = args.nodes[0];
  if (root.kind != json::Kind::Object)
    return fail(invalid_args(command, key,
                             "invalid type: " + json::describe(root) + ", expected a map"));
  std::uint32_t child = 1;
  for (std::uint32_t m = 0; m < root.count; ++m) {
    std::uint32_t value = args.nodes[child].next;
    // The first matching key wins; a later duplicate is never read.
    if (args.nodes[child].text == key) return value;
    child = args.nodes[value].next;
  }
  return fail(invalid_args(command, key,
                           "command " + std::string(command) + " missing required key " +
                               std::string(key)));
}

Dispatcher::Dispatcher(App& app, std::vector<CommandSpec> table)
    : app_(app), table_(std::move(table)) {}

void Dispatcher::call(std::string_view name, std::string_view args_json, Responder respond,
                      Caller caller) {
  respond = once(std::move(respond));
  const CommandSpec* spec = nullptr;
  for (const auto& entry : table_) {
    // There is no break, so if a name appears twice the last entry is the one used.
    if (entry.name == name) spec = &entry;  // byte-exact: "Greet" is not "greet"
  }
  if (!spec) return respond(fail("Command " + std::string(name) + " not found"));
  // The table lookup comes first, so a name that is not in the table reads "not found" for every
  // caller.
  if (caller == Caller::MainWindow && !main_window_allows(name))
    return respond(fail("Command " + std::string(name) + " not allowed by ACL"));

  // Empty argument text parses as an empty object, so argument-free commands may be sent nothing;
  // a command_with then fails on its missing key.
  auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!args) return respond(fail(invalid_args(name, "args", args.error())));

  if (spec->runs == Runs::Immediately) {
    CommandContext ctx{app_, cancel_};
    return respond(run_guarded(*spec, ctx, *args));
  }
  // The task holds this and a pointer into table_, so the dispatcher must outlive every submitted
  // task; wait_idle blocks until they have answered.
  pool_.submit([this, spec, args = std::move(*args), respond]() mutable {
    CommandContext ctx{app_, cancel_};
    respond(run_guarded(*spec, ctx, args));
  });
}

std::vector<CommandSpec> shell_commands() {
  std::vector<CommandSpec> out;
  out.push_back(command_with<std::string>(
      "greet", Runs::Immediately, "name", [](CommandContext&, std::string name) -> Result<std::string> {
        return "Hello, " + name + ", welcome to Tavrin-WoW!";
      }));
  out.push_back(command("cancel_download", Runs::Immediately, [](CommandContext& ctx) -> Result<std::nullptr_t> {
    // This runs inline, so the flag is raised while a background download may still be running on
    // the pool.
    ctx.cancel->store(true, std::memory_order_seq_cst);
    return nullptr;
  }));
  out.push_back(command("get_install_dir", Runs::Immediately, [](CommandContext& ctx) -> Result<std::string> {
    auto dir = ctx.app.launcher_dir();
    if (!dir) return fail(dir.error());
    const std::string text = platform::path_to_utf8(*dir);
    // Text that is not valid UTF-8 is refused rather than sent to the page.
    if (!is_valid_utf8(text)) return fail("Invalid path");
    return text;
  }));
  return out;
}

std::vector<CommandSpec> launcher_commands() {
  std::vector<CommandSpec> table;
  // The order of the parts fixes the table order, and with call's last-match lookup a name
  // repeated in a later part overrides the earlier one.
  for (auto part : {shell_commands, resource_commands, download_commands, update_commands,
                    launch_commands}) {
    for (auto& spec : part()) table.push_back(std::move(spec));
  }
  return table;
}

}  // namespace tavrin
