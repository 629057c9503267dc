// Another X client that holds key combinations: grabs each accelerator text given on the
// command line on the root window, prints "held" and keeps the grabs until it is ended.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "shell/hotkeys.hpp"

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fputs("no display\n", stderr);
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  for (int i = 1; i < argc; ++i) {
    auto s = hotkeys::parse(argv[i]);
    if (!s) {
      std::fprintf(stderr, "%s: %s\n", argv[i], s.error().c_str());
      return 2;
    }
    unsigned mask = 0;
    if (s->modifiers & hotkeys::SHIFT) mask |= ShiftMask;
    if (s->modifiers & hotkeys::CONTROL) mask |= ControlMask;
    if (s->modifiers & hotkeys::ALT) mask |= Mod1Mask;
    if (s->modifiers & hotkeys::SUPER) mask |= Mod4Mask;
    KeyCode code = XKeysymToKeycode(dpy, s->key);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(dpy, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(dpy, False);
  std::puts("held");
  std::fflush(stdout);
  // Hold until ended; the grabs go with the connection.
  while (true) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}
