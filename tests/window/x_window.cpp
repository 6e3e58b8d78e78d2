// Test helper: acts on an X window from outside, as a window manager or the
// user would.
//
//   orvane_x_window move <window id> <x> <y>   moves the window
//   orvane_x_window close <window id>          asks it to close
//                                              (WM_DELETE_WINDOW)
//
// Window ids are decimal or 0x... hex, as xwininfo prints them. Exit status
// 0 when the request reached the X server, 2 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

namespace {

bool parse_number(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

int usage() {
  std::fputs("usage: orvane_x_window move <window id> <x> <y> | close <window id>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const bool move = std::strcmp(argv[1], "move") == 0;
  const bool close = std::strcmp(argv[1], "close") == 0;
  if ((move && argc != 5) || (close && argc != 3) || (!move && !close)) return usage();
  long window = 0, x = 0, y = 0;
  if (!parse_number(argv[2], window) || window <= 0 || (move && (!parse_number(argv[3], x) || !parse_number(argv[4], y)))) {
    std::fputs("orvane_x_window: not a window id or position\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("orvane_x_window: cannot open the display\n", stderr);
    return 2;
  }
  if (move) {
    XMoveWindow(display, static_cast<Window>(window), static_cast<int>(x), static_cast<int>(y));
  } else {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
