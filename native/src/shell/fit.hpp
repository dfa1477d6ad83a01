// How large the fixed-layout window may be on a given work area (the monitor less its panels
// and taskbars). The GTK shell asks at start, before centring and whenever the window reaches
// another monitor; the page keeps its one layout and is zoomed by the returned scale. Pure
// code, no state: any thread.
#pragma once

namespace tavrin::fit {

// Below this the page's 12 px labels stop being legible; a work area smaller than the design
// at this scale gets a window that overhangs it and stays movable instead.
inline constexpr double kFloor = 0.6;
// Room left around a window that had to shrink (logical pixels, both sides together), so its
// edges and drop shadow stay clear of the panels.
inline constexpr int kMargin = 16;

struct Fit {
  double scale = 1.0;  // page zoom and window scale, in [kFloor, 1]
  int width = 0;       // window size in logical pixels: the design size times scale,
  int height = 0;      // rounded down so that it never exceeds the room it was fitted to
};

// The design size when it fits the work area as it is; otherwise the largest uniform scale that
// fits within the area less kMargin, never below kFloor. A work area of no size (a monitor that
// reports none) leaves the design size alone.
Fit fit_window(int design_width, int design_height, int area_width, int area_height);

}  // namespace tavrin::fit
