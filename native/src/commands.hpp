// Each subsystem contributes its commands to the launcher's table (see launcher_commands()).
#pragma once

#include <vector>

#include "registry.hpp"

namespace tavrin {

std::vector<CommandSpec> shell_commands();     // greet, cancel_download, get_install_dir
std::vector<CommandSpec> resource_commands();  // fetch_articles
std::vector<CommandSpec> update_commands();    // check_for_updates, repair_check
std::vector<CommandSpec> launch_commands();    // launch_game, is_game_installed
std::vector<CommandSpec> download_commands();  // download_updates

}  // namespace tavrin
