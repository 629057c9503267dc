#include "capture/ahead.hpp"

#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "capture/preview.hpp"
#include "util/threads.hpp"

namespace ahead {

namespace {
// As the page snaps the dragged corner: at or beyond the near edge it stops at 0, within a point
// of the far edge it reaches it.
double snap(double v, double size) {
  if (v >= size - 1) return size;
  if (v <= 0) return 0;
  return v;
}
}  // namespace

capture::Rect expected_area(double press_x, double press_y, double release_x, double release_y,
                            const capture::DisplayInfo& display) {
  const double x = snap(release_x, display.w);
  const double y = snap(release_y, display.h);
  return capture::Rect{std::min(press_x, x) + display.x, std::min(press_y, y) + display.y, std::abs(x - press_x),
                       std::abs(y - press_y)};
}

std::optional<Work> make_work(const capture::Frame& source, const capture::Rect& rect) {
  std::optional<capture::Frame> crop;
  std::optional<capture::Frame> thumbnail;
  std::thread cropper = threads::spawn("crop", [&] {
    crop = capture::crop_to_global_rect(source, rect);
    if (crop) thumbnail = preview::thumbnail(*crop);
  });
  auto png = capture::to_png(source, rect);
  cropper.join();
  if (!crop) return std::nullopt;
  Work work{std::move(*crop), std::nullopt, std::move(thumbnail)};
  if (png) work.png = std::move(*png);
  return work;
}

void Ahead::start(const Key& key, std::function<std::optional<Work>()> make) {
  auto task = std::make_shared<std::packaged_task<std::optional<Work>()>>(std::move(make));
  {
    std::lock_guard lock(mutex_);
    key_ = key;
    work_ = task->get_future();
  }
  // Its own thread: a commit waiting for it on a busy pool must not wait behind it in the queue.
  threads::spawn_detached("commit ahead", [task] { (*task)(); });
}

std::optional<Work> Ahead::take(const Key& key) {
  std::optional<Key> held;
  std::future<std::optional<Work>> work;
  {
    std::lock_guard lock(mutex_);
    held = std::exchange(key_, std::nullopt);
    work = std::exchange(work_, {});
  }
  if (!held || *held != key || !work.valid()) return std::nullopt;
  // Work that failed leaves the commit to do its own.
  try {
    return work.get();
  } catch (...) {
    return std::nullopt;
  }
}

void Ahead::drop() {
  std::lock_guard lock(mutex_);
  key_.reset();
  work_ = {};
}

}  // namespace ahead
