// Test helper: unmaps an X window, as hiding it from outside would, so a test
// can see whether the application maps it again.
//
//   orvane_x_unmap <window id>     (decimal or 0x... hex, as xwininfo prints)
//
// Exit status 0 when the request reached the X server, 2 otherwise.
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane_x_unmap <window id>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  unsigned long window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "orvane_x_unmap: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("orvane_x_unmap: cannot open the display\n", stderr);
    return 2;
  }
  XUnmapWindow(display, static_cast<Window>(window));
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
