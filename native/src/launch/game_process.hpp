// Starts the game client without waiting for it and without keeping anything of it. The client
// is a Windows program: on Windows it starts directly; elsewhere an executable that begins with
// "MZ" is started through `wine` from the search path and any other file is executed directly. Called by
// launch_game on its own thread; blocking only until the new process has replaced itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tavrin {

// The first executable regular file called `name` along `search_path` (separated by ":", on
// Windows ";"; an empty entry meaning the current folder), or none.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path);

// Starts `executable` with no arguments, `working_dir` as working directory and the launcher's
// environment; its standard input is the null device, its standard output and error go to the
// launcher's standard error. `search_path` is where wine is looked for (the launcher
// passes its PATH). On failure the cause's own text: the operating system's, or one naming wine
// as missing.
Result<void> start_game(const std::filesystem::path& executable, const std::filesystem::path& working_dir,
                        const std::string& search_path);

}  // namespace tavrin
