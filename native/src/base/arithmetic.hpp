// Sums of sizes that come from the page and the server: a total near 2^64 must never wrap into a
// small number (a free-space check would then pass). Pure; any thread.
#pragma once

#include <cstdint>

namespace tavrin {

// a + b, held at `cap` (by default the largest value) where it would pass it.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b, std::uint64_t cap = UINT64_MAX) {
  return a >= cap || cap - a < b ? cap : a + b;
}

}  // namespace tavrin
