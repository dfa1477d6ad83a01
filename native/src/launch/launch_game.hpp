// PLAY: checks that the game client's executable is there, optionally deletes its cache
// folder, points its configuration and realm files at the server host and starts it without
// waiting. A background command; its file work and the start run on its own thread.
#pragma once

#include <string>

#include "app.hpp"
#include "common/result.hpp"
#include "records/records.hpp"

namespace tavrin {

// `search_path` is where wine is looked for when the client is a Windows program (production
// passes the launcher's PATH).
Result<std::nullptr_t> launch_game(App& app, const LaunchGameArgs& args, const std::string& search_path);

// Whether the game client's executable is there (as launch_game finds it): the page tells a
// player whose check failed that PLAY still works. Fails only on the launcher directory.
Result<bool> is_game_installed(App& app);

}  // namespace tavrin
