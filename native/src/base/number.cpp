#include "base/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tavrin {

double parse_double(const char* text) {
  // from_chars knows no locale (the window toolkit may set one) and rounds correctly at any length.
  double value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc::result_out_of_range) return value;
  // Out of range, as strtod: an infinity when the number is large, else a zero, with its sign.
  // The decimal exponent of the first significant digit tells which.
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long magnitude = 0;
  bool significant = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    significant = significant || *p != '0';
    if (significant) ++magnitude;
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      if (significant) continue;
      if (*p != '0') significant = true;
      else --magnitude;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool down = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1LL << 40);
    magnitude += down ? -exponent : exponent;
  }
  if (magnitude > 0) return negative ? -HUGE_VAL : HUGE_VAL;
  return negative ? -0.0 : 0.0;
}

}  // namespace tavrin
