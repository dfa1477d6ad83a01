// The launcher's commands: one table, and per command its runner, the thread it runs on and
// whether the page in the main window may call it. Runners decode their arguments, resolve the
// launcher folder where they need one and call the subsystems' plain functions; nothing below
// this layer knows a command exists. Runners may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/result.hpp"
#include "common/app.hpp"
#include "dispatch/arguments.hpp"
#include "folder/launcher_folder.hpp"

namespace tavrin {

// What the host hands a command.
struct CommandContext {
  App& app;
  LauncherFolders& folders;
  const Env& env;

  // The object of the launcher folder, its directory resolved anew for each call (the error
  // text is the command's).
  Result<std::shared_ptr<LauncherFolder>> folder() const;
};

enum class Runs { Immediately, InBackground };
enum class Page { MayCall, MayNotCall };

// A runner answers the success value's JSON text, or the error text.
using Runner = std::function<Result<std::string>(CommandContext&, const Arguments&)>;

struct Command {
  std::string name;
  Runs runs;
  Page page;
  Runner run;
};

// The table the window and the headless driver serve.
std::vector<Command> launcher_commands();

}  // namespace tavrin
