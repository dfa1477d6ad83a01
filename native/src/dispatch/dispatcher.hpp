// The one door between callers and the launcher's commands: it looks a name up in the command
// table, refuses what the main window's page may not call, decodes nothing itself (each runner
// decodes its own arguments from the document the caller parsed once) and answers each call
// exactly once. Called by the window's bridge (GTK main thread) and the headless driver (its
// reader thread); background commands run on the dispatcher's own task pool.
//
// The dispatcher is the host's one session: it owns the launcher folders' state and the time
// every command waits by.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/result.hpp"
#include "common/app.hpp"
#include "dispatch/arguments.hpp"
#include "dispatch/commands.hpp"
#include "dispatch/task_pool.hpp"
#include "folder/launcher_folder.hpp"

namespace tavrin {

// One answer: the success value as JSON text, or the error text.
using Responder = std::function<void(Result<std::string>)>;

// Who is calling: the page in the main window is held to the table's access column; Internal
// callers (tests of a command that the page may not call) are not.
enum class Caller { MainWindow, Internal };

class Dispatcher {
 public:
  explicit Dispatcher(App& app, std::vector<Command> table = launcher_commands(), Env env = {});

  // Answers exactly once through `respond`: inline for immediate commands and refusals, from a
  // pool thread for background commands. Never throws. `root` is the argument object's node.
  void call(std::string_view name, json::Document args, std::uint32_t root, Responder respond,
            Caller caller = Caller::MainWindow);
  // The same for arguments as JSON text (empty: no arguments).
  void call(std::string_view name, std::string_view args_json, Responder respond,
            Caller caller = Caller::MainWindow);

  // Blocks until every background command has answered.
  void wait_idle() { pool_.wait_idle(); }

  LauncherFolders& folders() { return folders_; }

 private:
  // The table's command of `name` when `caller` may call it; otherwise answers the refusal.
  const Command* admit(std::string_view name, Caller caller, const Responder& respond) const;
  void run(const Command& command, Arguments args, Responder respond);

  App& app_;
  const std::vector<Command> table_;
  const Env env_;
  LauncherFolders folders_;
  TaskPool pool_;
};

}  // namespace tavrin
