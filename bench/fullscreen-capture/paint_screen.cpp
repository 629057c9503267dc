// Shows a screenshot-like picture over the whole screen in an override-redirect window, prints
// "shown", and keeps it there until its input closes.
//   paint_screen WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "paint.hpp"
#include "picture.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto width = static_cast<std::uint32_t>(std::atoi(argv[1]));
  const auto height = static_cast<std::uint32_t>(std::atoi(argv[2]));
  Display* dpy = paint(screenshot_like(width, height, 1.0));
  if (dpy == nullptr) return 1;
  std::printf("shown\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  XCloseDisplay(dpy);
  return 0;
}
