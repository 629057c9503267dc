// The recording's grab thread against a real X server: pictures are grabbed into images that go
// on without a copy, so a picture still held must keep what the screen showed when it was
// grabbed, also once the grabber is gone.
#include "platform/x11/area_grabber.hpp"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0'; }

constexpr int X = 300, Y = 200, W = 64, H = 48;
// More colours, each grabbed at least once, than the grabber keeps images of its own: some
// pictures are grabbed straight into such images, the later ones are copied out.
constexpr unsigned long COLOURS[] = {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0x302010, 0x605040, 0x908070,
                                     0xc0b0a0, 0xf0e0d0, 0x206040, 0x40a080, 0x60e0c0, 0x804020, 0xa06040, 0xc08060};

// The colour index of a uniform picture, or -1 when it is not one of the colours throughout.
int colour_of(const record::Payload& p) {
  const std::uint8_t* first = p.data();
  std::uint32_t rgb = (std::uint32_t{first[2]} << 16) | (std::uint32_t{first[1]} << 8) | first[0];
  int found = -1;
  for (int i = 0; i < static_cast<int>(std::size(COLOURS)); ++i) {
    if (COLOURS[i] == rgb) found = i;
  }
  if (found < 0) return -1;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * p.stride;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      if (row[x * 4] != first[0] || row[x * 4 + 1] != first[1] || row[x * 4 + 2] != first[2]) return -1;
    }
  }
  return found;
}

}  // namespace

TEST(AreaGrabber, HeldPicturesKeepTheirOwnContentPastTheGrabber) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = COLOURS[0];
  Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), X - 20, Y - 20, W + 40, H + 40, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, win);
  XSync(dpy, False);

  std::mutex mu;
  std::vector<std::shared_ptr<const record::Payload>> held;
  platform::x11::AreaSpec spec;
  spec.x = X;
  spec.y = Y;
  spec.width = W;
  spec.height = H;
  spec.fps = 30;
  spec.cursor = false;
  auto grabber = platform::x11::AreaGrabber::open(
      spec,
      [&](record::Sample s) {
        if (!s.payload) return;
        std::lock_guard lock(mu);
        held.push_back(std::move(s.payload));
      },
      [](std::string why) { ADD_FAILURE() << why; });
  ASSERT_TRUE(grabber.has_value()) << grabber.error();

  // Each colour stays until a picture of it is held (a busy machine grabs late); none of
  // them is let go.
  auto pictures_of = [&](int colour) {
    std::lock_guard lock(mu);
    return std::ranges::count_if(held, [&](const auto& p) { return colour_of(*p) == colour; });
  };
  for (int c = 0; c < static_cast<int>(std::size(COLOURS)); ++c) {
    XSetWindowBackground(dpy, win, COLOURS[c]);
    XClearWindow(dpy, win);
    XSync(dpy, False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pictures_of(c) < 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  (*grabber)->stop();
  grabber->reset();
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);

  // Read after the grabber and its connection are gone.
  std::vector<bool> seen(std::size(COLOURS));
  int last = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    int c = colour_of(*held[i]);
    ASSERT_GE(c, 0) << "picture " << i << " is not one of the colours throughout";
    EXPECT_GE(c, last) << "picture " << i << " shows a colour from before the one ahead of it";
    last = std::max(last, c);
    seen[static_cast<std::size_t>(c)] = true;
  }
  for (std::size_t c = 0; c < seen.size(); ++c) EXPECT_TRUE(seen[c]) << "no picture of colour " << c;
}
