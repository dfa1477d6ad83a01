// Points the game client at the server: rewrites the realm line of its configuration file and
// realm files. Called by launch_game on its own thread; blocking, no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

enum class RealmForm {
  RealmFile,      // set realmlist <host>
  Configuration,  // SET realmList "<host>"
};

std::string realm_line(RealmForm form, std::string_view host);

// Whether a line of an existing file is a realm line (in either form): trimmed and lower-cased,
// it starts with "set realmlist", then a space or a tab, then at least one more character.
bool is_realm_line(std::string_view line);

// Replaces every realm line of `file` with `line` (or appends it when there is none), turns
// CR LF endings into LF, and creates the file and its folders when absent. Never fails: a file
// that cannot be read as UTF-8 text is left alone, and write failures are dropped.
void write_realm_setting(const std::filesystem::path& file, std::string_view line);

}  // namespace tavrin
