// tavrin-bench-screen-watch: starts a program and watches fixed points of the X screen until
// they show the program's settled picture, for the start-up benchmark (bench/window.sh).
//
//   screen_watch --probes "x,y;x,y;..." --settle-s S -- PROGRAM ARGS...
//       runs PROGRAM for S seconds, then prints the colour at each probe ("rrggbb;...")
//   screen_watch --probes ... --targets "rrggbb;..." [--timeout-s T] -- PROGRAM ARGS...
//       prints "appeared_ms painted_ms light_polls": from the exec to the first change at any
//       probe, to every probe showing its target, and how many polls in between were mostly
//       light (the toolkit's default background shown instead of the page)
// The program runs in its own process group, which is ended before the watcher exits. Single
// threaded; polls every 2 ms.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Point {
  int x, y;
};

struct Colour {
  int r, g, b;
  bool near(const Colour& o) const { return std::abs(r - o.r) <= 8 && std::abs(g - o.g) <= 8 && std::abs(b - o.b) <= 8; }
  bool light() const { return (r * 299 + g * 587 + b * 114) / 1000 > 170; }
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == sep) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

Colour read_colour(Display* display, Window root, const Point& p) {
  XImage* image = XGetImage(display, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff), static_cast<int>(pixel & 0xff)};
}

std::vector<Colour> read_all(Display* display, Window root, const std::vector<Point>& probes) {
  std::vector<Colour> colours;
  for (const auto& p : probes) colours.push_back(read_colour(display, root, p));
  return colours;
}

[[noreturn]] void usage() {
  std::fputs("usage: screen_watch --probes \"x,y;...\" (--settle-s S | --targets \"rrggbb;...\" [--timeout-s T]) "
             "-- PROGRAM ARGS...\n", stderr);
  std::exit(2);
}

pid_t start(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[0], argv);
    std::perror("exec");
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Point> probes;
  std::vector<Colour> targets;
  double settle_s = -1, timeout_s = 30;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (i + 1 >= argc) usage();
    const std::string value = argv[++i];
    if (arg == "--probes") {
      for (const auto& p : split(value, ';')) {
        auto xy = split(p, ',');
        if (xy.size() != 2) usage();
        probes.push_back({std::atoi(xy[0].c_str()), std::atoi(xy[1].c_str())});
      }
    } else if (arg == "--targets") {
      for (const auto& t : split(value, ';')) {
        const unsigned long v = std::strtoul(t.c_str(), nullptr, 16);
        targets.push_back({static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)});
      }
    } else if (arg == "--settle-s") {
      settle_s = std::atof(value.c_str());
    } else if (arg == "--timeout-s") {
      timeout_s = std::atof(value.c_str());
    } else {
      usage();
    }
  }
  if (i >= argc - 1 || probes.empty() || (settle_s < 0 && targets.size() != probes.size())) usage();
  char** program = argv + i + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("screen_watch: cannot open the display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);

  if (settle_s >= 0) {
    const pid_t pid = start(program);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    const auto colours = read_all(display, root, probes);
    stop(pid);
    for (std::size_t k = 0; k < colours.size(); ++k)
      std::printf("%s%02x%02x%02x", k ? ";" : "", colours[k].r, colours[k].g, colours[k].b);
    std::printf("\n");
    return 0;
  }

  const auto before = read_all(display, root, probes);
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  const pid_t pid = start(program);
  double appeared = -1, painted = -1;
  int light_polls = 0;
  while (std::chrono::duration<double>(clock::now() - t0).count() < timeout_s) {
    const auto now = read_all(display, root, probes);
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    std::size_t changed = 0, matching = 0, light = 0;
    for (std::size_t k = 0; k < now.size(); ++k) {
      changed += !now[k].near(before[k]);
      matching += now[k].near(targets[k]);
      light += now[k].light();
    }
    if (appeared < 0 && changed > 0) appeared = ms;
    if (appeared >= 0 && light * 2 > now.size()) ++light_polls;
    if (matching == now.size()) {
      painted = ms;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  if (painted < 0) {
    std::fprintf(stderr, "screen_watch: the picture did not settle within %.0f s\n", timeout_s);
    return 1;
  }
  std::printf("%.0f %.0f %d\n", appeared, painted, light_polls);
  return 0;
}
