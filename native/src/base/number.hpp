// Numbers from text that any server or caller may send: the conversion the JSON reader uses for
// every non-integer number. Pure, any thread.
#pragma once

namespace tavrin {

// The number of a JSON number's text (NUL-terminated), with "." as decimal point whatever the
// process's locale, correctly rounded at any length; an infinity when it is too large, a zero
// (with its sign) when it is too small.
double parse_double(const char* text);

}  // namespace tavrin
