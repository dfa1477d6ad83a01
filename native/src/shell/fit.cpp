/*
 * Computes the window size and page zoom for the fixed design on a work area, shrinking both axes
 * by one scale only when the design overflows it.
 */
#include "shell/fit.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::fit {

Fit fit_window(int design_width, int design_height, int area_width, int area_height) {
  Fit fit{1.0, design_width, design_height};
  if (design_width <= 0 || design_height <= 0 || area_width <= 0 || area_height <= 0) return fit;
  if (design_width <= area_width && design_height <= area_height) return fit;
  // Room is at least 1 px, so an area no wider than kMargin gives a tiny ratio that the clamp
  // raises to kFloor; e.g. 669 of height less 16 over 680 gives 0.96.
  const double room_x = static_cast<double>(std::max(area_width - kMargin, 1)) / design_width;
  const double room_y = static_cast<double>(std::max(area_height - kMargin, 1)) / design_height;
  fit.scale = std::clamp(std::min(room_x, room_y), kFloor, 1.0);
  // A hair of tolerance: 0.96 × 680 is 652.8 in binary floating point, not 652.80000001.
  fit.width = static_cast<int>(std::floor(design_width * fit.scale + 1e-9));
  fit.height = static_cast<int>(std::floor(design_height * fit.scale + 1e-9));
  return fit;
}

}  // namespace tavrin::fit
