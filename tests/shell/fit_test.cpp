// The window's size on the work areas players have: untouched where the design fits, scaled
// uniformly into the area less the margin where it does not, and held at the legible floor.
#include <gtest/gtest.h>

#include <utility>

#include "shell/fit.hpp"

namespace tavrin::fit {
namespace {

TEST(FitWindow, WorkAreas) {
  struct Case {
    const char* what;
    int area_width, area_height;
    int width, height;  // expected window size
  };
  const Case cases[] = {
      {"full HD", 1920, 1080, 1100, 680},
      {"exactly the design size", 1100, 680, 1100, 680},
      {"one pixel short in height", 1100, 679, 1072, 663},
      {"1024 x 600 netbook", 1024, 600, 944, 584},
      {"1280 x 720 above a 48 px taskbar", 1280, 672, 1061, 656},
      {"1920 x 1080 at scale 2 (logical pixels)", 960, 540, 847, 524},
      {"1366 x 768 at 125 % less a taskbar", 1093, 614, 967, 598},
      {"too narrow only", 900, 1000, 884, 546},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Fit fit = fit_window(1100, 680, c.area_width, c.area_height);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    // The page is zoomed by the same factor in both directions, and the window is no larger.
    EXPECT_NEAR(fit.width / 1100.0, fit.scale, 1.0 / 1100);
    EXPECT_NEAR(fit.height / 680.0, fit.scale, 1.0 / 680);
    if (fit.scale < 1.0) {
      EXPECT_LE(fit.width, c.area_width - kMargin);
      EXPECT_LE(fit.height, c.area_height - kMargin);
    } else {
      EXPECT_EQ(fit.scale, 1.0);
    }
  }
}

TEST(FitWindow, NeverBelowTheFloor) {
  // A phone-sized area: the window keeps the floor and overhangs; the shell places its top-left
  // corner in the area so that every edge can be dragged into view.
  const Fit fit = fit_window(1100, 680, 640, 360);
  EXPECT_EQ(fit.scale, kFloor);
  EXPECT_EQ(fit.width, 660);
  EXPECT_EQ(fit.height, 408);
}

TEST(FitWindow, NoWorkAreaLeavesTheDesign) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-5, 600}, std::pair{1024, 0}}) {
    const Fit fit = fit_window(1100, 680, w, h);
    EXPECT_EQ(fit.scale, 1.0);
    EXPECT_EQ(fit.width, 1100);
    EXPECT_EQ(fit.height, 680);
  }
}

}  // namespace
}  // namespace tavrin::fit
