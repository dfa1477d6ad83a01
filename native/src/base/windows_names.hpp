// How Windows names files, as pure functions over UTF-8 paths ("/"-separated, normalised): which
// names it cannot store, and when two names are one file there. Portable on purpose: the
// launcher applies them where the platform says names follow Windows' rules, and the publisher
// applies them on every system, because a distribution must install on the players' Windows
// machines. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Whether Windows can store every segment of `path` under its own name. It cannot store:
//  - a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9, and COM or
//    LPT with a superscript 1, 2 or 3), in any case, alone or before an extension, trailing
//    spaces or dots ("nul.txt", "Con .MPQ", "AUX."): opening it reaches the device;
//  - a segment holding < > : " | ? * or a character below U+0020 (after a ":" the rest would
//    name a stream of another file);
//  - a segment of dots and spaces only ("...", ".. "), which Windows trims to nothing or to "..".
// Empty and "." segments (which normalising removes) are passed over.
bool is_windows_storable(std::string_view path);

// A segment without the trailing dots and spaces that Windows drops from a name.
std::string_view without_trailing_dots_and_spaces(std::string_view segment);

// The key under which Windows would know `path`: each segment without its trailing dots and
// spaces, its letters upper-cased by simple case mapping where this function knows it (ASCII,
// Latin-1, Latin Extended-A, Greek U+0386 to U+03CE and Cyrillic U+0400 to U+04FF; every other
// byte as it is). Two paths with
// one key are one file on Windows. The running launcher asks the system instead
// (platform::path_identity), which also knows every other script and the 8.3 short names.
std::string windows_name_key(std::string_view path);

}  // namespace tavrin
