#include "platform/x11/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "capture/hide.hpp"
#include "diag/diag.hpp"
#include "util/huge_pages.hpp"
#include "util/threads.hpp"

namespace capture::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- errors on our connections
// Xlib's error handler is process-wide. Ours records errors of the capture connections and
// passes every other error on to the handler that was there before (GDK's in the app).
std::mutex g_error_mutex;
std::set<Display*> g_ours;
std::vector<std::pair<Display*, int>> g_errors;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard lock(g_error_mutex);
    if (g_ours.contains(dpy)) {
      g_errors.emplace_back(dpy, event->error_code);
      return 0;
    }
  }
  return g_previous != nullptr ? g_previous(dpy, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
}

std::optional<int> take_error(Display* dpy) {
  std::lock_guard lock(g_error_mutex);
  auto it = std::ranges::find_if(g_errors, [&](const auto& e) { return e.first == dpy; });
  if (it == g_errors.end()) return std::nullopt;
  int code = it->second;
  std::erase_if(g_errors, [&](const auto& e) { return e.first == dpy; });
  return code;
}

// One private connection, closed (and forgotten by the error handler) when it goes.
struct Connection {
  Display* dpy = nullptr;
  explicit Connection(const std::string& name) {
    install_error_handler();
    dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (dpy != nullptr) {
      std::lock_guard lock(g_error_mutex);
      g_ours.insert(dpy);
    }
  }
  ~Connection() {
    if (dpy == nullptr) return;
    XCloseDisplay(dpy);
    std::lock_guard lock(g_error_mutex);
    g_ours.erase(dpy);
    std::erase_if(g_errors, [&](const auto& e) { return e.first == dpy; });
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// ---------------------------------------------------------------- bounded waiting
// The requests run on a thread of their own that reports each answered request; the caller
// waits at most 20 s for each. A server that never answers leaves that thread blocked on its
// own connection (it finishes and cleans up if the server ever comes back), and the caller
// gets Timeout.
template <class R>
struct Progress {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t steps = 0;
  bool done = false;
  std::optional<std::expected<R, CaptureError>> result;
};

using Step = std::function<void()>;

template <class R>
std::expected<R, CaptureError> bounded(const char* thread_name,
                                       std::function<std::expected<R, CaptureError>(const Step&)> body) {
  auto progress = std::make_shared<Progress<R>>();
  threads::spawn_detached(thread_name, [progress, body = std::move(body)]() mutable {
    Step step = [progress] {
      std::lock_guard lock(progress->mutex);
      ++progress->steps;
      progress->cv.notify_all();
    };
    std::expected<R, CaptureError> result = std::unexpected(CaptureError{PlatformFailure{"the capture thread failed"}});
    try {
      result = body(step);
    } catch (const std::exception& e) {
      result = std::unexpected(CaptureError{PlatformFailure{e.what()}});
    }
    // Let go of what the body holds (its connection among them) before the caller wakes:
    // the caller may close the server next, and a connection closed after that would end
    // the process through Xlib's fatal I/O error.
    body = nullptr;
    std::lock_guard lock(progress->mutex);
    progress->result = std::move(result);
    progress->done = true;
    progress->cv.notify_all();
  });
  std::unique_lock lock(progress->mutex);
  for (;;) {
    const std::uint64_t seen = progress->steps;
    const bool answered = progress->cv.wait_for(lock, std::chrono::seconds(REQUEST_LIMIT_SECONDS),
                                                [&] { return progress->done || progress->steps != seen; });
    if (!answered) return std::unexpected(CaptureError{Timeout{}});
    if (progress->done) return std::move(*progress->result);
  }
}

// ---------------------------------------------------------------- monitors
struct Monitor {
  int x = 0, y = 0, w = 0, h = 0;  // pixels
  std::uint32_t id = 0;
};

std::vector<Monitor> monitors_of(Display* dpy) {
  std::vector<Monitor> out;
  const Window root = DefaultRootWindow(dpy);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = list[i];
      // A monitor made without an output (xrandr --setmonitor … none) is named by its name atom.
      const std::uint32_t id =
          m.noutput > 0 ? static_cast<std::uint32_t>(m.outputs[0]) : static_cast<std::uint32_t>(m.name);
      out.push_back(Monitor{m.x, m.y, m.width, m.height, id});
    }
    if (list != nullptr) XRRFreeMonitors(list);
  }
  if (out.empty()) {
    const int screen = DefaultScreen(dpy);
    out.push_back(Monitor{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0});
  }
  return out;
}

DisplayInfo info_of(const Monitor& m, double scale) {
  DisplayInfo d;
  d.x = m.x / scale;
  d.y = m.y / scale;
  d.w = m.w / scale;
  d.h = m.h / scale;
  d.scale = scale;
  d.id = m.id;
  d.primary = d.x == 0 && d.y == 0;
  return d;
}

// ---------------------------------------------------------------- the grab
// Pixel buffers of whole displays are faulted in as huge pages where the system allows.
std::vector<std::uint8_t> display_buffer(std::size_t size) {
  auto v = huge_pages::reserved(size);
  v.resize(size);
  return v;
}

struct ShmSegment {
  XShmSegmentInfo info{};
  bool attached = false;
  Display* dpy = nullptr;
  ~ShmSegment() { release(); }
  void release() {
    if (attached) XShmDetach(dpy, &info);
    if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    attached = false;
    info = {};
  }
};

}  // namespace

// A connection kept from one capture to the next with its shared-memory image of the root
// window: the server maps the segment once, and later grabs take a few milliseconds.
struct Grabber {
  std::mutex busy;  // held by the thread that captures with it
  std::unique_ptr<Connection> conn;
  ShmSegment segment;
  XImage* image = nullptr;  // its data is the segment
  bool shm_refused = false;

  ~Grabber() { drop_image(); }
  void drop_image() {
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
    }
    segment.release();
  }
};

namespace {

// The root window's pixels: in the grabber's shared image, or in an image of its own.
struct RootImage {
  XImage* image = nullptr;
  bool owned = false;
  ~RootImage() {
    if (owned && image != nullptr) XDestroyImage(image);
  }
};

bool ensure_shm_image(Grabber& g, Display* dpy, int width, int height, const Step& step) {
  if (g.image != nullptr && g.image->width == width && g.image->height == height) return true;
  g.drop_image();
  if (g.shm_refused || !XShmQueryExtension(dpy)) return false;
  const int screen = DefaultScreen(dpy);
  g.image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
                            nullptr, &g.segment.info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (g.image == nullptr) return false;
  g.segment.dpy = dpy;
  g.segment.info.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(g.image->bytes_per_line) * g.image->height, IPC_CREAT | 0600);
  if (g.segment.info.shmid < 0) {
    g.drop_image();
    return false;
  }
  g.segment.info.shmaddr = g.image->data = static_cast<char*>(shmat(g.segment.info.shmid, nullptr, 0));
  g.segment.info.readOnly = False;
  if (g.segment.info.shmaddr != reinterpret_cast<char*>(-1)) {
    g.segment.attached = XShmAttach(dpy, &g.segment.info) != 0;
    XSync(dpy, False);
    step();
    if (take_error(dpy)) {  // a remote server refuses the segment
      g.segment.attached = false;
      g.shm_refused = true;
    }
  }
  // Removed at once: the segment goes away with its last user, even if we never return.
  shmctl(g.segment.info.shmid, IPC_RMID, nullptr);
  if (!g.segment.attached) {
    g.drop_image();
    return false;
  }
  return true;
}

std::expected<RootImage, CaptureError> grab_root(Grabber& g, Display* dpy, const Step& step) {
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int width = DisplayWidth(dpy, screen);
  const int height = DisplayHeight(dpy, screen);
  RootImage out;
  if (ensure_shm_image(g, dpy, width, height, step)) {
    const bool got = XShmGetImage(dpy, root, g.image, 0, 0, AllPlanes) != 0;
    step();
    if (!got || take_error(dpy)) {
      g.drop_image();
      return std::unexpected(CaptureError{PlatformFailure{"XShmGetImage failed"}});
    }
    out.image = g.image;
  } else {
    out.image =
        XGetImage(dpy, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    out.owned = true;
    step();
    if (out.image == nullptr || take_error(dpy))
      return std::unexpected(CaptureError{PlatformFailure{"XGetImage failed"}});
  }
  if (out.image->bits_per_pixel != 32) {
    return std::unexpected(CaptureError{
        PlatformFailure{fmt::format("expected a 32bpp image from the X server, got {}", out.image->bits_per_pixel)}});
  }
  return out;
}

// The part of the root image under one monitor, as packed RGBA with alpha forced to 255 (a
// depth-24 visual leaves the fourth byte undefined).
Frame slice(const XImage& root, const Monitor& m, const DisplayInfo& info) {
  Frame frame;
  frame.display = info;
  const int x0 = std::clamp(m.x, 0, root.width), y0 = std::clamp(m.y, 0, root.height);
  const int x1 = std::clamp(m.x + m.w, 0, root.width), y1 = std::clamp(m.y + m.h, 0, root.height);
  frame.width = static_cast<std::uint32_t>(std::max(0, x1 - x0));
  frame.height = static_cast<std::uint32_t>(std::max(0, y1 - y0));
  frame.pixels = display_buffer(static_cast<std::size_t>(frame.width) * frame.height * 4);
  const bool msb_first = root.byte_order == MSBFirst;
  const auto stride = static_cast<std::size_t>(root.bytes_per_line);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const auto* src =
        reinterpret_cast<const std::uint8_t*>(root.data) + (y0 + y) * stride + static_cast<std::size_t>(x0) * 4;
    std::uint8_t* dst = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4;
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      std::uint32_t p = 0;
      std::memcpy(&p, src + x * 4, 4);
      // In memory B, G, R, X (LSBFirst) or X, R, G, B (MSBFirst); out R, G, B, 255.
      const std::uint32_t rgba = msb_first
                                     ? ((p >> 8) & 0xff) | ((p >> 8) & 0xff00) | ((p >> 8) & 0xff0000) | 0xff000000u
                                     : ((p >> 16) & 0xff) | (p & 0xff00) | ((p & 0xff) << 16) | 0xff000000u;
      std::memcpy(dst + x * 4, &rgba, 4);
    }
  }
  return frame;
}

struct CursorImage {
  int left = 0, top = 0;  // root pixels of the image's top-left corner
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied
};

std::optional<CursorImage> cursor_of(Display* dpy) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) return std::nullopt;
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (c == nullptr) return std::nullopt;
  CursorImage out;
  out.left = c->x - c->xhot;
  out.top = c->y - c->yhot;
  out.width = c->width;
  out.height = c->height;
  out.argb.resize(static_cast<std::size_t>(c->width) * c->height);
  for (std::size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = static_cast<std::uint32_t>(c->pixels[i]);
  XFree(c);
  return out;
}

void draw_cursor(Frame& frame, const Monitor& m, const CursorImage& c) {
  for (int cy = 0; cy < c.height; ++cy) {
    const int y = c.top + cy - m.y;
    if (y < 0 || y >= static_cast<int>(frame.height)) continue;
    for (int cx = 0; cx < c.width; ++cx) {
      const int x = c.left + cx - m.x;
      if (x < 0 || x >= static_cast<int>(frame.width)) continue;
      const std::uint32_t p = c.argb[static_cast<std::size_t>(cy) * c.width + cx];
      const unsigned a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
      const unsigned src[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
      for (int k = 0; k < 3; ++k) {
        d[k] = static_cast<std::uint8_t>(std::min(255u, src[k] + (d[k] * (255 - a) + 127) / 255));
      }
    }
  }
}

// How long the windows beneath our hidden ones get to repaint before the grab.
constexpr auto REPAINT_SETTLE = std::chrono::milliseconds(100);

// Waits until the display server has unmapped the windows the hide hooks took away, so the
// grab does not catch them. A window that never goes is logged and captured as it is.
void wait_unmapped(Display* dpy, const std::vector<std::uint64_t>& ids, const Step& step) {
  const auto give_up = Clock::now() + std::chrono::seconds(1);
  for (const auto id : ids) {
    for (;;) {
      XWindowAttributes attrs{};
      const Status ok = XGetWindowAttributes(dpy, static_cast<Window>(id), &attrs);
      step();
      if (take_error(dpy) || ok == 0 || attrs.map_state != IsViewable) break;
      if (Clock::now() > give_up) {
        diag::log(fmt::format("capture: window {:#x} is still on screen, it will appear in the capture", id));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

struct Shown {
  ~Shown() { show_registered_windows(); }
};

std::optional<double> scale_from_environment() {
  if (const char* v = std::getenv("GDK_SCALE"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != nullptr && *end == '\0' && n >= 1 && n <= 16) return static_cast<double>(n);
  }
  return std::nullopt;
}

// The desktop's window scaling factor as its settings daemon publishes it (XSETTINGS
// "Gdk/WindowScalingFactor"), which GTK and so the pages follow.
std::optional<double> scale_from_xsettings(Display* dpy) {
  const std::string selection = fmt::format("_XSETTINGS_S{}", DefaultScreen(dpy));
  const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
  if (owner == 0) return std::nullopt;
  const Atom prop = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, owner, prop, 0, 1 << 20, False, prop, &type, &format, &count, &after, &data) != Success ||
      take_error(dpy) || data == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(data, data + (format == 8 ? count : 0));
  XFree(data);
  if (bytes.size() < 12) return std::nullopt;
  const bool msb = bytes[0] != 0;
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    const std::uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2], b3 = bytes[at + 3];
    return msb ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
  };
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return msb ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at + 1] << 8 | bytes[at]);
  };
  auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  const std::uint32_t n = u32(8);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (at + 4 > bytes.size()) return std::nullopt;
    const std::uint8_t kind = bytes[at];
    const std::size_t name_len = u16(at + 2);
    at += 4;
    if (at + pad4(name_len) + 4 > bytes.size()) return std::nullopt;
    const std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + name_len));
    at += pad4(name_len) + 4;  // name, last-change serial
    if (kind == 0) {
      if (at + 4 > bytes.size()) return std::nullopt;
      const auto value = static_cast<std::int32_t>(u32(at));
      if (name == "Gdk/WindowScalingFactor" && value >= 1 && value <= 16) return static_cast<double>(value);
      at += 4;
    } else if (kind == 1) {
      if (at + 4 > bytes.size()) return std::nullopt;
      at += 4 + pad4(u32(at));
    } else if (kind == 2) {
      at += 8;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

double scale_of(Display* dpy) {
  if (auto env = scale_from_environment()) return *env;
  return scale_from_xsettings(dpy).value_or(1.0);
}

}  // namespace

double desktop_scale() { return scale_from_environment().value_or(1.0); }

X11Capture::X11Capture(std::string display_name) : display_name_(std::move(display_name)) {}

std::expected<std::vector<Frame>, CaptureError> X11Capture::capture_all(Cursor cursor) {
  std::shared_ptr<Grabber> grabber;
  {
    std::lock_guard lock(grabber_mutex_);
    if (!grabber_) grabber_ = std::make_shared<Grabber>();
    grabber = grabber_;
  }
  // Our small windows leave the screen for the grab and come back after it, also on failure.
  const auto hidden = hide_registered_windows();
  Shown shown;
  auto result = bounded<std::vector<Frame>>(
      "kinbolt-x11-grab",
      [name = display_name_, cursor, hidden,
       grabber](const Step& step) -> std::expected<std::vector<Frame>, CaptureError> {
        // A grabber still held by an earlier capture (one waiting on a hung server) is not
        // shared: this capture works on a connection of its own.
        std::unique_lock held(grabber->busy, std::try_to_lock);
        Grabber spare;
        Grabber& g = held.owns_lock() ? *grabber : spare;
        if (!g.conn) {
          g.conn = std::make_unique<Connection>(name);
          step();
          if (g.conn->dpy == nullptr) {
            g.conn.reset();
            return std::unexpected(CaptureError{PlatformFailure{
                fmt::format("cannot open display {}", XDisplayName(name.empty() ? nullptr : name.c_str()))}});
          }
        }
        Display* dpy = g.conn->dpy;
        const auto monitors = monitors_of(dpy);
        const double scale = scale_of(dpy);
        step();
        if (!hidden.empty()) {
          wait_unmapped(dpy, hidden, step);
          // The windows beneath are told to paint what was covered; without a compositor the
          // screen keeps the old pixels until they have. Nothing says when another client is
          // done, so give them a moment.
          std::this_thread::sleep_for(REPAINT_SETTLE);
        }
        auto root = grab_root(g, dpy, step);
        if (!root) return std::unexpected(root.error());
        std::optional<CursorImage> pointer;
        if (cursor == Cursor::Shown) {
          pointer = cursor_of(dpy);
          step();
        }
        std::vector<Frame> frames;
        frames.reserve(monitors.size());
        for (const auto& m : monitors) {
          frames.push_back(slice(*root->image, m, info_of(m, scale)));
          if (frames.back().width == 0 || frames.back().height == 0) {
            return std::unexpected(
                CaptureError{PlatformFailure{fmt::format("display {} lies outside the screen", m.id)}});
          }
          if (pointer) draw_cursor(frames.back(), m, *pointer);
        }
        return frames;
      });
  if (!result && std::holds_alternative<Timeout>(result.error())) {
    // The connection is stuck with the hung request; the next capture starts afresh.
    std::lock_guard lock(grabber_mutex_);
    if (grabber_ == grabber) grabber_.reset();
  }
  return result;
}

namespace {
std::expected<std::vector<DisplayInfo>, CaptureError> list_displays(const std::string& name) {
  return bounded<std::vector<DisplayInfo>>(
      "kinbolt-x11-list", [name](const Step& step) -> std::expected<std::vector<DisplayInfo>, CaptureError> {
        Connection conn(name);
        step();
        if (conn.dpy == nullptr) {
          return std::unexpected(CaptureError{PlatformFailure{
              fmt::format("cannot open display {}", XDisplayName(name.empty() ? nullptr : name.c_str()))}});
        }
        const double scale = scale_of(conn.dpy);
        std::vector<DisplayInfo> out;
        for (const auto& m : monitors_of(conn.dpy)) out.push_back(info_of(m, scale));
        return out;
      });
}
}  // namespace

std::expected<std::vector<DisplayInfo>, CaptureError> X11Capture::displays() { return list_displays(display_name_); }

void X11Capture::warm_up() {
  std::shared_ptr<Grabber> grabber;
  {
    std::lock_guard lock(grabber_mutex_);
    if (!grabber_) grabber_ = std::make_shared<Grabber>();
    grabber = grabber_;
  }
  // The connection and the shared image the first capture would make; bounded like a capture.
  (void)bounded<bool>("kinbolt-x11-warm",
                      [name = display_name_, grabber](const Step& step) -> std::expected<bool, CaptureError> {
                        std::unique_lock held(grabber->busy, std::try_to_lock);
                        if (!held.owns_lock()) return false;
                        Grabber& g = *grabber;
                        if (!g.conn) {
                          g.conn = std::make_unique<Connection>(name);
                          step();
                          if (g.conn->dpy == nullptr) {
                            g.conn.reset();
                            return false;
                          }
                        }
                        Display* dpy = g.conn->dpy;
                        const int screen = DefaultScreen(dpy);
                        const bool fresh = g.image == nullptr;
                        if (!ensure_shm_image(g, dpy, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), step))
                          return false;
                        // One grab into a new image brings its pages in, which the first capture would pay for.
                        if (fresh) {
                          (void)XShmGetImage(dpy, RootWindow(dpy, screen), g.image, 0, 0, AllPlanes);
                          step();
                          if (take_error(dpy)) g.drop_image();
                        }
                        return true;
                      });
}

std::expected<DisplayInfo, CaptureError> display(std::uint32_t id, const std::string& display_name) {
  auto all = list_displays(display_name);
  if (!all) return std::unexpected(all.error());
  for (const auto& d : *all) {
    if (d.id == id) return d;
  }
  return std::unexpected(CaptureError{NoDisplay{id}});
}

}  // namespace capture::x11
