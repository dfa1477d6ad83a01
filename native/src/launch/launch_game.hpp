// PLAY: checks that the game client's executable is there, optionally deletes its cache
// folder, points its configuration and realm files at the server host and starts it without
// waiting. A background command; its file work and the start run on its own thread.
#pragma once

#include <string>

#include "base/result.hpp"
#include "common/app.hpp"
#include "folder/launcher_folder.hpp"
#include "records/records.hpp"

namespace tavrin {

// `settings.host` is the realm written into the client's files; `search_path` is where wine is
// looked for when the client is a Windows program (production passes the launcher's PATH).
Result<std::nullptr_t> launch_game(const Settings& settings, const LauncherFolder& folder,
                                   const LaunchGameArgs& args, const std::string& search_path);

// Whether the game client's executable is there (as launch_game finds it): the page tells a
// player whose check failed that PLAY still works.
bool is_game_installed(const LauncherFolder& folder);

}  // namespace tavrin
