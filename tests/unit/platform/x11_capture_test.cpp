// The X11 back end against a real X server (the test environment's Xvfb with two monitors).
#include <gtest/gtest.h>

#include "platform/x11/capture.hpp"

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture/hide.hpp"
#include "capture/png_support.hpp"
#include "test_support.hpp"

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0'; }

// A window of two known colours, kept by its own connection.
struct KnownWindow {
  // A connection apart from the back end's, so what is drawn here must have reached the server
  // before a capture can show it.
  Display* dpy = nullptr;
  Window win = 0;
  int x, y, w, h;
  KnownWindow(int x_, int y_, int w_, int h_, const char* display = nullptr) : x(x_), y(y_), w(w_), h(h_) {
    dpy = XOpenDisplay(display);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or framing the window; the tests compare pixels at exact
    // positions.
    attrs.override_redirect = True;
    attrs.background_pixel = 0x123456;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    // Selected before the window is mapped: an Expose event sent before the selection would be
    // lost, and the wait below would never end.
    XSelectInput(dpy, win, ExposureMask);
    XMapRaised(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev);  // mapped and drawn with its background
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSetForeground(dpy, gc, 0xfe0180);
    XFillRectangle(dpy, win, gc, 0, 0, 10, 5);  // a corner of another colour
    XFreeGC(dpy, gc);
    // Waits until the server has carried out the drawing. Without it the fill could still sit in
    // this connection's buffer while another connection grabs the screen.
    XSync(dpy, False);
  }
  ~KnownWindow() {
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
};

// Finds the frame that holds a desktop pixel, or null when none does. A display's origin is in
// points and is scaled to pixels first: at scale 2 an origin of 800 is pixel 1600. The right and
// bottom edges belong to the next frame. The result points into the vector passed in and lives no
// longer than it.
const capture::Frame* frame_at(const std::vector<capture::Frame>& frames, int px, int py) {
  for (const auto& f : frames) {
    const double s = f.display.scale;
    const int fx = static_cast<int>(f.display.x * s), fy = static_cast<int>(f.display.y * s);
    if (px >= fx && py >= fy && px < fx + static_cast<int>(f.width) && py < fy + static_cast<int>(f.height)) return &f;
  }
  return nullptr;
}

// Reads one RGBA pixel by its desktop position, which must lie inside the frame, as nothing is
// checked here. Rows follow each other without padding: in a frame 1600 wide at the origin, pixel
// (1000, 301) starts at byte (301 * 1600 + 1000) * 4 = 1930400.
std::array<std::uint8_t, 4> pixel(const capture::Frame& f, int px, int py) {
  const double s = f.display.scale;
  const int x = px - static_cast<int>(f.display.x * s), y = py - static_cast<int>(f.display.y * s);
  const auto* p = f.pixels.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(X11Capture, KnownWindowIsCapturedExactlyOnItsDisplay) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  capture::x11::X11Capture back_end;
  auto displays = back_end.displays();
  ASSERT_TRUE(displays.has_value()) << capture::error_text(displays.error());
  ASSERT_GE(displays->size(), 1u);
  // With several monitors the last display usually has an origin other than zero, so a capture
  // that forgot the offset would be caught.
  const auto& last = displays->back();
  const int x = static_cast<int>(last.x) + 100, y = static_cast<int>(last.y) + 200;
  KnownWindow window(x, y, 64, 48);

  auto frames = back_end.capture_all(capture::Cursor::Hidden);
  ASSERT_TRUE(frames.has_value()) << capture::error_text(frames.error());
  ASSERT_EQ(frames->size(), displays->size());
  for (std::size_t i = 0; i < frames->size(); ++i) {
    // Frames must come in the same order as the displays, as they are paired by index.
    EXPECT_EQ((*frames)[i].display, (*displays)[i]);
    EXPECT_EQ((*frames)[i].width, static_cast<std::uint32_t>((*displays)[i].w * (*displays)[i].scale));
  }
  const auto* f = frame_at(*frames, x, y);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->display.id, last.id);
  EXPECT_EQ(capture::x11::display(last.id).value(), last);
  // The id is chosen so high that it also shows the message prints it unsigned: 0xfffffff0 is
  // 4294967280.
  auto missing = capture::x11::display(0xfffffff0u);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(capture::error_text(missing.error()), "no display with id 4294967280");
  for (int dy = 0; dy < 48; ++dy) {
    for (int dx = 0; dx < 64; ++dx) {
      const auto want = dx < 10 && dy < 5 ? std::array<std::uint8_t, 4>{0xfe, 0x01, 0x80, 255}
                                          : std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 255};
      ASSERT_EQ(pixel(*f, x + dx, y + dy), want) << dx << "," << dy;
    }
  }
  for (const auto& frame : *frames) {
    // Starts at byte 3 and steps by 4, which visits the alpha of each pixel, also outside the
    // window: the whole picture must be opaque.
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) ASSERT_EQ(frame.pixels[i], 255);
  }
}

TEST(X11Capture, CursorAppearsOnlyWhenAsked) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  KnownWindow window(300, 300, 200, 200);
  // The offset is within the window, so the pointer lands on desktop pixel (400, 400). The square
  // read below, 380 to 419 both ways, lies well inside the window and clear of its coloured
  // corner, so only the cursor can change a pixel there.
  XWarpPointer(window.dpy, 0L, window.win, 0, 0, 0, 0, 100, 100);
  XSync(window.dpy, False);
  capture::x11::X11Capture back_end;
  auto plain = back_end.capture_all(capture::Cursor::Hidden);
  auto with = back_end.capture_all(capture::Cursor::Shown);
  ASSERT_TRUE(plain && with);
  int changed_plain = 0, changed_with = 0;
  for (int dy = -20; dy < 20; ++dy) {
    for (int dx = -20; dx < 20; ++dx) {
      const std::array<std::uint8_t, 4> bg{0x12, 0x34, 0x56, 255};
      // The comparison adds 0 or 1, so this counts the pixels that differ from the background.
      changed_plain += pixel(*frame_at(*plain, 400 + dx, 400 + dy), 400 + dx, 400 + dy) != bg;
      changed_with += pixel(*frame_at(*with, 400 + dx, 400 + dy), 400 + dx, 400 + dy) != bg;
    }
  }
  EXPECT_EQ(changed_plain, 0);
  EXPECT_GT(changed_with, 20);
}

TEST(X11Capture, HiddenWindowsLeaveTheGrabAndComeBack) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  KnownWindow card(600, 100, 50, 50);
  int shown = 0;
  // The first function takes the window off the screen and returns its id, the second puts it
  // back. Both use the window's own connection and flush it, since the requests would otherwise
  // wait in Xlib's buffer during the capture.
  const auto hook = capture::add_hide_hook({"test card",
                          [&] {
                            XUnmapWindow(card.dpy, card.win);
                            XFlush(card.dpy);
                            return std::vector<std::uint64_t>{card.win};
                          },
                          [&] {
                            ++shown;
                            XMapWindow(card.dpy, card.win);
                            XFlush(card.dpy);
                          }});
  capture::x11::X11Capture back_end;
  auto frames = back_end.capture_all(capture::Cursor::Hidden);
  ASSERT_TRUE(frames.has_value());
  // 20 pixels in from the window's origin is past its 10 by 5 corner, so the background colour
  // here would mean the window was still in the picture.
  EXPECT_NE(pixel(*frame_at(*frames, 620, 120), 620, 120), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 255}));
  // The window must be put back exactly once, and before the capture returns.
  EXPECT_EQ(shown, 1);
  XWindowAttributes attrs{};
  XSync(card.dpy, False);
  XGetWindowAttributes(card.dpy, card.win, &attrs);
  EXPECT_EQ(attrs.map_state, IsViewable);
  // The hook refers to the local window and counter, so it must be gone before they are.
  capture::remove_hide_hook(hook);
}

namespace {
// An X server of the test's own, for settings that would change every other client's look.
struct PrivateServer {
  pid_t pid = -1;
  std::string name;
  PrivateServer() {
    int fds[2];
    // On failure the name stays empty, which the test checks before it uses the server.
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // Xvfb picks a free display number itself and writes it to this descriptor with a line end,
      // so no number has to be guessed that another server may hold.
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    std::string number;
    ssize_t n = 0;
    // The number may arrive in pieces, so reading goes on to the line end or the end of the pipe.
    // "99\n" becomes the name ":99".
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (!number.empty()) name = ":" + number.substr(0, number.find('\n'));
  }
  ~PrivateServer() {
    // The check matters: kill with -1 would signal every process the user may signal. Waiting
    // afterwards leaves no zombie behind.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Publishes XSETTINGS as a settings daemon would: a string, a colour and the window scale.
struct XSettingsOwner {
  // Must stay declared before win, whose initializer already uses the connection.
  Display* dpy;
  Window win;
  XSettingsOwner(std::int32_t scale, const char* display)
      : dpy(XOpenDisplay(display)), win(XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)) {
    // The header: byte order 0 for little endian, three bytes of padding, serial 7, and a count of
    // 3 that must match the settings added below.
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
    // Starts a setting: its kind, the name's length, the name padded to four bytes, and a serial
    // of 0. "Net/ThemeName" has 13 bytes and gets 3 of padding. The length fills only the low
    // byte, so a name must stay under 256 bytes.
    auto name = [&](std::uint8_t kind, const std::string& n) {
      b.insert(b.end(), {kind, 0, static_cast<std::uint8_t>(n.size()), 0});
      b.insert(b.end(), n.begin(), n.end());
      while (b.size() % 4) b.push_back(0);
      b.insert(b.end(), {0, 0, 0, 0});
    };
    name(1, "Net/ThemeName");
    // Length 5, then the five letters and three bytes of padding.
    b.insert(b.end(), {5, 0, 0, 0, 'A', 'd', 'w', 'a', 'i', 0, 0, 0});
    name(2, "Gtk/Colour");
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    name(0, "Gdk/WindowScalingFactor");
    // Only the low byte is filled in, so the scale must be between 0 and 255.
    b.insert(b.end(), {static_cast<std::uint8_t>(scale), 0, 0, 0});
    const Atom prop = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(dpy, win, prop, prop, 8, PropModeReplace, b.data(), static_cast<int>(b.size()));
    // The property is written before the selection is taken, so a client that finds the owner also
    // finds the settings.
    XSetSelectionOwner(dpy, XInternAtom(dpy, "_XSETTINGS_S0", False), win, CurrentTime);
    XSync(dpy, False);
  }
  ~XSettingsOwner() {
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
};
}  // namespace

TEST(X11Capture, ScaledDesktopCropsInPoints) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  PrivateServer server;
  ASSERT_FALSE(server.name.empty());
  KnownWindow window(1000, 301, 64, 48, server.name.c_str());  // pixels
  // Kept alive through the capture: closing its connection would take the selection and the scale
  // away.
  XSettingsOwner settings(2, server.name.c_str());
  capture::x11::X11Capture back_end(server.name);
  auto frames = back_end.capture_all(capture::Cursor::Hidden);
  ASSERT_TRUE(frames.has_value());
  const auto* f = frame_at(*frames, 1000, 301);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->display.scale, 2.0);
  EXPECT_EQ(f->display.w * 2, f->width);
  // 500.25 points is pixel 1000.5, rounded half away from zero to 1001.
  auto crop = capture::crop_to_global_rect(*f, capture::Rect{500.25, 150.5, 31, 23.5});
  ASSERT_TRUE(crop.has_value());
  // 31 points are 62 pixels and 23.5 points are 47. The top edge, 150.5 points, is pixel row 301,
  // the window's first, so the whole crop lies inside the window.
  EXPECT_EQ(crop->width, 62u);
  EXPECT_EQ(crop->height, 47u);
  EXPECT_EQ(crop->pixels[0], 0xfe);                  // pixel (1001, 301): the window's corner
  // Row 5 and column 9 of the crop are the first pixel beyond the 10 by 5 corner in both
  // directions, so a crop shifted by one pixel to the left or upwards would show the corner's
  // colour here.
  EXPECT_EQ(crop->pixels[(5 * 62 + 9) * 4], 0x12);  // pixel (1010, 306): its background
  EXPECT_EQ(crop->pixels.back(), 255);
}

// Holding the whole server for 20 s would stall every other test on the display, so this one
// runs only when asked (the end-to-end suite runs it on its own).
TEST(X11Capture, GrabbedServerTimesOutAfterTwentySeconds) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  if (std::getenv("KINBOLT_GRAB_SERVER_TEST") == nullptr) GTEST_SKIP() << "run by the end-to-end suite";
  capture::x11::X11Capture back_end;
  ASSERT_TRUE(back_end.capture_all(capture::Cursor::Hidden).has_value());  // its connection is open
  Display* holder = XOpenDisplay(nullptr);
  ASSERT_NE(holder, nullptr);
  // While one client holds the server, requests of the others wait unanswered. The sync makes sure
  // the grab is in force before the clock starts.
  XGrabServer(holder);
  XSync(holder, False);
  const auto start = std::chrono::steady_clock::now();
  auto frames = back_end.capture_all(capture::Cursor::Hidden);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Released before the checks, because a failing ASSERT leaves the test at once and would keep
  // the display blocked.
  XUngrabServer(holder);
  XSync(holder, False);
  XCloseDisplay(holder);
  ASSERT_FALSE(frames.has_value());
  EXPECT_EQ(capture::error_text(frames.error()), "the display server did not respond in time");
  // Only a lower limit is checked; a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::seconds(capture::REQUEST_LIMIT_SECONDS));
  // Once the server answers again, the same back end captures again.
  auto again = back_end.capture_all(capture::Cursor::Hidden);
  EXPECT_TRUE(again.has_value());
}

TEST(X11Clipboard, PictureReadBackByAnotherClientHasTheSamePixels) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  test_support::TempDir dir;
  const auto out = dir / "read.png";
  // The probe is a program of its own and gets the path of the PNG that is read below.
  auto run = test_support::run_program({test_support::probe("clipboard_probe").string(), out.string()}, {});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "generation 2\n");  // two copies at once: two generations
  auto decoded = capture_test::decode_png(test_support::read_file(out));
  ASSERT_TRUE(decoded.has_value());
  const auto frame = capture_test::pattern(64, 48, 2.0);
  EXPECT_EQ(decoded->width, 64u);
  // Decoded pixels are compared, not file bytes, as the same picture can be compressed in
  // different ways.
  EXPECT_EQ(decoded->rgba, frame.pixels);
  // Scale 2 means 144 dots per inch, and 144 / 0.0254 is 5669 per metre when rounded.
  EXPECT_EQ(decoded->ppm_x, 5669u);
}
