// tavrin-test-dock HEIGHT: a taskbar stand-in for the real-window tests. Maps a dock window along
// the bottom edge of the X screen that reserves HEIGHT pixels there (_NET_WM_STRUT_PARTIAL and
// _NET_WM_STRUT), prints "ready" once the X server has it, and stays until its standard input
// closes. A window manager that honours struts takes the band out of the work area.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int height = argc == 2 ? atoi(argv[1]) : 0;
  if (height <= 0) {
    fprintf(stderr, "usage: %s HEIGHT\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "tavrin-test-dock: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), screen_height = DisplayHeight(display, screen);
  Window dock = XCreateSimpleWindow(display, RootWindow(display, screen), 0, screen_height - height, width, height,
                                    0, 0, 0x20242c);

  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom type_dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, dock, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type_dock), 1);
  // left, right, top, bottom, then the start and end of each band along its edge
  long partial[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
  const auto announce_strut = [&] {
    XChangeProperty(display, dock, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(partial), 12);
    XChangeProperty(display, dock, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(partial), 4);
  };
  announce_strut();
  // Without a position hint openbox places the window itself (in the middle of the screen).
  XSizeHints hints{};
  hints.flags = USPosition | PPosition | PSize;
  hints.x = 0, hints.y = screen_height - height, hints.width = width, hints.height = height;
  XSetWMNormalHints(display, dock, &hints);
  XMapWindow(display, dock);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  // The strut is written again every second: a window manager that was still starting when the
  // dock mapped may have missed it, and a property change makes it read the strut anew.
  char buffer[64];
  for (;;) {
    pollfd in{0, POLLIN, 0};
    const int ready = poll(&in, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      announce_strut();
      XFlush(display);
      continue;
    }
    if (read(0, buffer, sizeof buffer) <= 0) break;
  }
  XCloseDisplay(display);
  return 0;
}
