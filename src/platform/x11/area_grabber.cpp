#include "platform/x11/area_grabber.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "diag/diag.hpp"
#include "platform/pulse/tap.hpp"
#include "util/threads.hpp"

namespace platform::x11 {

namespace {

constexpr std::int64_t RING_NS = 400000000;
constexpr std::chrono::milliseconds CATCH_UP{250};

struct Click {
  int x, y;  // root pixels
  std::int64_t at_ns;
};

// Picture buffers used again once the writer lets go of them: a fresh buffer of a large area
// costs the grab thread its page faults (and the kernel its zeroing) at every frame.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  static std::shared_ptr<PicturePool> make_pool() { return std::make_shared<PicturePool>(); }
  // An empty picture whose bytes, once sized, likely reuse a returned buffer.
  std::shared_ptr<record::Payload> make() {
    auto* p = new record::Payload;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        p->bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    return std::shared_ptr<record::Payload>(p, [pool = shared_from_this()](record::Payload* done) {
      pool->give_back(std::move(done->bytes));
      delete done;
    });
  }

 private:
  static constexpr std::size_t KEEP = 4;  // frames in flight come back about as fast as they go
  void give_back(record::Bytes bytes) {
    std::lock_guard lock(mu_);
    if (spare_.size() < KEEP) spare_.push_back(std::move(bytes));
  }
  std::mutex mu_;
  std::vector<record::Bytes> spare_;
};

// Shared-memory images the display server grabs the area into. Each one goes on as the
// frame's picture as it stands, with no copy, and is used again once the writer lets go of it.
// At most `MAX` are made; past that (a writer far behind) a grab is copied out of the grabber's
// own image as before. The server lets go of them before the connection closes; the memory
// itself stays until the last picture made from it is gone.
class SharedImages : public std::enable_shared_from_this<SharedImages> {
 public:
  struct Image {
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    bool attached = false;
  };
  static constexpr std::size_t MAX = 6;

  SharedImages(Display* dpy, int width, int height) : dpy_(dpy), width_(width), height_(height) {}
  SharedImages(const SharedImages&) = delete;
  SharedImages& operator=(const SharedImages&) = delete;
  ~SharedImages() {
    for (auto& i : all_) {
      if (i->image != nullptr) {
        i->image->data = nullptr;
        XDestroyImage(i->image);
      }
      if (i->shm.shmaddr != nullptr && i->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(i->shm.shmaddr);
    }
  }

  // An image free to grab into, or none when all are in use and no more can be made. Called
  // on the grab thread only, while the connection is open.
  Image* take() {
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        Image* i = spare_.back();
        spare_.pop_back();
        return i;
      }
      if (all_.size() >= MAX || failed_) return nullptr;
    }
    auto made = make();
    std::lock_guard lock(mu_);
    if (!made) {
      failed_ = true;
      return nullptr;
    }
    all_.push_back(std::move(made));
    return all_.back().get();
  }

  // A picture of `image`'s bytes that hands the image back when the picture goes.
  std::shared_ptr<record::Payload> picture(Image* image) {
    auto* p = new record::Payload;
    p->width = static_cast<std::uint32_t>(width_);
    p->height = static_cast<std::uint32_t>(height_);
    p->stride = static_cast<std::uint32_t>(image->image->bytes_per_line);
    p->outside = reinterpret_cast<std::uint8_t*>(image->image->data);
    return std::shared_ptr<record::Payload>(p, [self = shared_from_this(), image](record::Payload* done) {
      delete done;
      self->give_back(image);
    });
  }
  void give_back(Image* image) {
    std::lock_guard lock(mu_);
    spare_.push_back(image);
  }

  // Before the connection closes: the server lets go of every image.
  void detach() {
    std::lock_guard lock(mu_);
    for (auto& i : all_) {
      if (i->attached) XShmDetach(dpy_, &i->shm);
      i->attached = false;
    }
    failed_ = true;  // no more images without a connection
  }

 private:
  std::unique_ptr<Image> make() {
    auto i = std::make_unique<Image>();
    int screen = DefaultScreen(dpy_);
    i->image =
        XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), static_cast<unsigned>(DefaultDepth(dpy_, screen)), ZPixmap,
                        nullptr, &i->shm, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (i->image == nullptr || i->image->bits_per_pixel != 32) return nullptr;
    i->shm.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(i->image->bytes_per_line) * i->image->height, IPC_CREAT | 0600);
    if (i->shm.shmid < 0) return nullptr;
    i->shm.shmaddr = i->image->data = static_cast<char*>(shmat(i->shm.shmid, nullptr, 0));
    i->shm.readOnly = False;
    i->attached = i->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &i->shm) != 0;
    XSync(dpy_, False);
    shmctl(i->shm.shmid, IPC_RMID, nullptr);
    if (!i->attached) {
      if (i->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(i->shm.shmaddr);
      i->shm.shmaddr = nullptr;
      i->image->data = nullptr;
      XDestroyImage(i->image);
      return nullptr;
    }
    return i;
  }

  Display* dpy_;
  int width_;
  int height_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Image>> all_;
  std::vector<Image*> spare_;
  bool failed_ = false;
};

// A pointer position and picture, to draw it and to tell when it moved.
struct Pointer {
  int left = 0, top = 0, width = 0, height = 0;
  unsigned long serial = 0;
  std::vector<std::uint32_t> argb;
  bool operator==(const Pointer& o) const {
    return left == o.left && top == o.top && serial == o.serial && width == o.width && height == o.height;
  }
};

void draw_pointer(record::Payload& p, int area_x, int area_y, const Pointer& c) {
  for (int cy = 0; cy < c.height; ++cy) {
    int y = c.top + cy - area_y;
    if (y < 0 || y >= static_cast<int>(p.height)) continue;
    for (int cx = 0; cx < c.width; ++cx) {
      int x = c.left + cx - area_x;
      if (x < 0 || x >= static_cast<int>(p.width)) continue;
      std::uint32_t v = c.argb[static_cast<std::size_t>(cy) * c.width + cx];
      unsigned a = v >> 24;
      if (a == 0) continue;
      std::uint8_t* d = p.data() + static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x) * 4;
      unsigned src[3] = {v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff};  // B, G, R (premultiplied)
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>(std::min(255u, src[k] + (d[k] * (255 - a) + 127) / 255));
    }
  }
}

// A ring that grows and fades over 400 ms around a click.
void draw_ring(record::Payload& p, int cx, int cy, double age) {
  double radius = 10 + 16 * age;
  double alpha = 0.85 * (1 - age);
  int r = static_cast<int>(radius) + 3;
  for (int y = std::max(0, cy - r); y < std::min<int>(static_cast<int>(p.height), cy + r + 1); ++y) {
    for (int x = std::max(0, cx - r); x < std::min<int>(static_cast<int>(p.width), cx + r + 1); ++x) {
      double d = std::abs(std::hypot(x - cx, y - cy) - radius);
      if (d > 2.0) continue;
      double a = alpha * std::min(1.0, 2.0 - d);
      std::uint8_t* px = p.data() + static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x) * 4;
      const double colour[3] = {255, 140, 40};  // B, G, R: a warm blue-free orange reads on any screen
      for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(px[k] * (1 - a) + colour[k] * a);
    }
  }
}

}  // namespace

struct AreaGrabber::X {
  Display* dpy = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  Damage damage = 0;
  int damage_event = 0;
  XserverRegion region = 0;
  int xi_opcode = -1;
  int grab_x = 0, grab_y = 0, grab_w = 0, grab_h = 0;
  std::shared_ptr<SharedImages> shared;  // when the grab covers the whole area

  ~X() {
    if (dpy == nullptr) return;
    if (shared) shared->detach();
    if (region != 0) XFixesDestroyRegion(dpy, region);
    if (damage != 0) XDamageDestroy(dpy, damage);
    if (attached) XShmDetach(dpy, &shm);
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    XCloseDisplay(dpy);
  }
};

bool clicks_supported() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  bool ok = XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) &&
            XIQueryVersion(dpy, &major, &minor) == Success;
  XCloseDisplay(dpy);
  return ok;
}

std::expected<std::unique_ptr<AreaGrabber>, std::string> AreaGrabber::open(const AreaSpec& spec, Deliver deliver,
                                                                           Failed failed) {
  auto x = std::make_unique<X>();
  x->dpy = XOpenDisplay(nullptr);
  if (x->dpy == nullptr) return std::unexpected(std::string("could not connect to the display server"));
  Display* dpy = x->dpy;
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  int root_w = DisplayWidth(dpy, screen), root_h = DisplayHeight(dpy, screen);
  // The part of the area on the screen; the rest of a picture stays black.
  x->grab_w = std::min<int>(static_cast<int>(spec.width), root_w);
  x->grab_h = std::min<int>(static_cast<int>(spec.height), root_h);
  x->grab_x = std::clamp(spec.x, 0, root_w - x->grab_w);
  x->grab_y = std::clamp(spec.y, 0, root_h - x->grab_h);

  if (!XShmQueryExtension(dpy)) return std::unexpected(std::string("the display server has no shared-memory images"));
  x->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
                             nullptr, &x->shm, static_cast<unsigned>(x->grab_w), static_cast<unsigned>(x->grab_h));
  if (x->image == nullptr || x->image->bits_per_pixel != 32) {
    return std::unexpected(std::string("the display server gave no 32-bit image"));
  }
  x->shm.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(x->image->bytes_per_line) * x->image->height, IPC_CREAT | 0600);
  if (x->shm.shmid < 0) return std::unexpected(std::string("no shared memory for the pictures"));
  x->shm.shmaddr = x->image->data = static_cast<char*>(shmat(x->shm.shmid, nullptr, 0));
  x->shm.readOnly = False;
  x->attached = x->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &x->shm) != 0;
  XSync(dpy, False);
  shmctl(x->shm.shmid, IPC_RMID, nullptr);
  if (!x->attached) return std::unexpected(std::string("the display server refused the shared memory"));

  int damage_error = 0;
  if (XDamageQueryExtension(dpy, &x->damage_event, &damage_error)) {
    x->damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    x->region = XFixesCreateRegion(dpy, nullptr, 0);
  }
  if (spec.clicks) {
    int event = 0, error = 0, major = 2, minor = 0;
    if (XQueryExtension(dpy, "XInputExtension", &x->xi_opcode, &event, &error) &&
        XIQueryVersion(dpy, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawButtonPress);
      XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
      XISelectEvents(dpy, root, &mask, 1);
    } else {
      x->xi_opcode = -1;
    }
  }
  XSync(dpy, False);

  if (x->grab_x == spec.x && x->grab_y == spec.y && x->grab_w == static_cast<int>(spec.width) &&
      x->grab_h == static_cast<int>(spec.height)) {
    x->shared = std::make_shared<SharedImages>(dpy, x->grab_w, x->grab_h);
  }

  std::unique_ptr<AreaGrabber> g(new AreaGrabber());
  g->x_ = std::move(x);
  g->spec_ = spec;
  g->deliver_ = std::move(deliver);
  g->failed_ = std::move(failed);
  AreaGrabber* raw = g.get();
  g->thread_ = threads::spawn("recording grab", [raw] { raw->run(); });
  return g;
}

AreaGrabber::~AreaGrabber() { stop(); }

void AreaGrabber::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void AreaGrabber::run() {
  X& x = *x_;
  Display* dpy = x.dpy;
  Window root = DefaultRootWindow(dpy);
  const auto period = std::chrono::nanoseconds(1000000000 / std::max<std::uint32_t>(1, spec_.fps));
  auto next = std::chrono::steady_clock::now();
  bool first = true;
  std::optional<Pointer> last_pointer;
  std::deque<Click> rings;
  const int ax = spec_.x, ay = spec_.y;
  const int aw = static_cast<int>(spec_.width), ah = static_cast<int>(spec_.height);
  auto in_area = [&](int px, int py, int margin) {
    return px >= ax - margin && py >= ay - margin && px < ax + aw + margin && py < ay + ah + margin;
  };

  auto pictures = PicturePool::make_pool();
  std::uint64_t let_go = 0;  // frames missed in stalls too long to catch up
  struct Said {
    std::uint64_t& n;
    ~Said() {
      if (n > 0) diag::log(fmt::format("the recording grab let {} frames go after stalls", n));
    }
  } said{let_go};
  while (!stopping_) {
    std::this_thread::sleep_until(next);
    next += period;
    // A frame grabbed late is still owed: the next ones follow at once until the grab has
    // caught up. Only after a long stall (a quarter second) are the missed frames let go.
    auto now = std::chrono::steady_clock::now();
    if (now > next + CATCH_UP) {
      let_go += static_cast<std::uint64_t>((now - next) / period);
      next = now;
    }

    std::int64_t pts = pulse::clock_ns();
    bool changed = first || x.damage == 0;
    bool damaged = false;
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (x.damage != 0 && ev.type == x.damage_event + XDamageNotify) damaged = true;
      if (ev.type == GenericEvent && ev.xcookie.extension == x.xi_opcode && XGetEventData(dpy, &ev.xcookie)) {
        if (ev.xcookie.evtype == XI_RawButtonPress) {
          auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
          Window r, c;
          int rx = 0, ry = 0, wx = 0, wy = 0;
          unsigned mask = 0;
          if (raw->detail >= 1 && raw->detail <= 3 && XQueryPointer(dpy, root, &r, &c, &rx, &ry, &wx, &wy, &mask) &&
              in_area(rx, ry, 0)) {
            rings.push_back({rx, ry, pts});
            ++clicks_;
          }
        }
        XFreeEventData(dpy, &ev.xcookie);
      }
    }
    if (damaged) {
      XDamageSubtract(dpy, x.damage, None, x.region);
      int n = 0;
      XRectangle* rects = XFixesFetchRegion(dpy, x.region, &n);
      for (int i = 0; i < n; ++i) {
        const auto& r = rects[i];
        if (r.x < ax + aw && r.y < ay + ah && r.x + r.width > ax && r.y + r.height > ay) changed = true;
      }
      if (rects != nullptr) XFree(rects);
    }
    while (!rings.empty() && pts - rings.front().at_ns > RING_NS) {
      rings.pop_front();
      changed = true;  // the last ring's fading step
    }
    if (!rings.empty()) changed = true;

    std::optional<Pointer> pointer;
    if (spec_.cursor) {
      if (XFixesCursorImage* c = XFixesGetCursorImage(dpy)) {
        Pointer p;
        p.left = c->x - c->xhot;
        p.top = c->y - c->yhot;
        p.width = c->width;
        p.height = c->height;
        p.serial = c->cursor_serial;
        p.argb.resize(static_cast<std::size_t>(c->width) * c->height);
        for (std::size_t i = 0; i < p.argb.size(); ++i) p.argb[i] = static_cast<std::uint32_t>(c->pixels[i]);
        XFree(c);
        bool near = in_area(p.left + p.width, p.top + p.height, 0) || in_area(p.left, p.top, 0);
        if (!last_pointer || !(*last_pointer == p)) {
          if (near || (last_pointer && in_area(last_pointer->left, last_pointer->top, 64))) changed = true;
        }
        pointer = std::move(p);
      }
    }

    record::Sample s;
    s.type = static_cast<int>(record::Lane::Screen);
    s.pts_ns = pts;
    s.duration_ns = period.count();
    if (!changed) {
      s.complete = false;
      deliver_(std::move(s));
      continue;
    }
    // Straight into an image of its own when one is free, so the picture goes on without a
    // copy; otherwise into the grabber's image and copied out.
    std::shared_ptr<record::Payload> payload;
    if (SharedImages::Image* own = x.shared ? x.shared->take() : nullptr) {
      payload = x.shared->picture(own);
      if (!XShmGetImage(dpy, root, own->image, x.grab_x, x.grab_y, AllPlanes)) {
        failed_("the display server stopped giving pictures of the area");
        return;
      }
    } else {
      if (!XShmGetImage(dpy, root, x.image, x.grab_x, x.grab_y, AllPlanes)) {
        failed_("the display server stopped giving pictures of the area");
        return;
      }
      payload = pictures->make();
      payload->width = spec_.width;
      payload->height = spec_.height;
      payload->stride = spec_.width * 4;
      payload->bytes.resize(static_cast<std::size_t>(payload->stride) * spec_.height);
      const int ox = x.grab_x - ax, oy = x.grab_y - ay;  // where the grab lies in the picture
      // Only an area reaching past the screen has parts the grab does not cover: black.
      if (ox != 0 || oy != 0 || x.grab_w != aw || x.grab_h != ah)
        std::memset(payload->bytes.data(), 0, payload->bytes.size());
      for (int row = 0; row < x.grab_h; ++row) {
        int ty = row + oy;
        if (ty < 0 || ty >= ah) continue;
        int tx = std::max(0, ox);
        int skip = tx - ox;
        int n = std::min(x.grab_w - skip, aw - tx);
        if (n <= 0) continue;
        std::memcpy(
            payload->bytes.data() + static_cast<std::size_t>(ty) * payload->stride + static_cast<std::size_t>(tx) * 4,
            x.image->data + static_cast<std::size_t>(row) * x.image->bytes_per_line +
                static_cast<std::size_t>(skip) * 4,
            static_cast<std::size_t>(n) * 4);
      }
    }
    if (pointer) draw_pointer(*payload, ax, ay, *pointer);
    for (const auto& c : rings) draw_ring(*payload, c.x - ax, c.y - ay, static_cast<double>(pts - c.at_ns) / RING_NS);
    last_pointer = std::move(pointer);
    first = false;
    s.payload = std::move(payload);
    deliver_(std::move(s));
  }
}

}  // namespace platform::x11
