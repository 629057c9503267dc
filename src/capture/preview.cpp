/*
 * Wraps pictures in shared records, hands out their ids, and keeps the newest record and the
 * latest recognised text in registry slots. A picture goes through `thumbnail` and one of the
 * `record` overloads, and becomes current only when `publish` swaps it into its slot; snapshots
 * then share that record instead of copying it. Each slot has its own mutex and the hooks have
 * another. Hooks are called with none of these held, so they may call back into this code.
 */
#include "capture/preview.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "capture/resize.hpp"
#include "util/registry.hpp"

namespace preview {

namespace {

std::mutex g_hooks_mutex;
Hooks& hooks() {
  static Hooks h;
  return h;
}

// Gives a copy so that the caller runs a hook after the lock is released; a hook calling
// `set_hooks` under the lock would deadlock.
Hooks copy_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return hooks();
}

std::uint32_t saturate_u32(double v) {
  // Written as a negated test so that NaN gives 0 too; casting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

nlohmann::json origin_to_json(const Origin& origin) {
  if (std::holds_alternative<Opened>(origin)) return nlohmann::json{{"opened", std::get<Opened>(origin).name}};
  if (std::holds_alternative<Pasted>(origin)) return "pasted";
  return "capture";
}

std::uint64_t take_id() { return NEXT_CAPTURE_ID.fetch_add(1); }

void set_hooks(Hooks h) {
  std::lock_guard lock(g_hooks_mutex);
  hooks() = std::move(h);
}

capture::Frame thumbnail(const capture::Frame& frame) {
  // A scale below 1 counts as 1, so the limit is at least 300 pixels; a scale of 1.5 gives 450.
  const std::uint32_t limit = saturate_u32(std::trunc(300.0 * std::max(frame.display.scale, 1.0)));
  const std::uint32_t longest = std::max(frame.width, frame.height);
  if (longest <= limit) return frame;
  const double r = static_cast<double>(limit) / longest;
  // A very thin picture keeps at least one pixel: 3000 x 4 with a limit of 300 has r = 0.1, and
  // its height of 0.4 rounds to 0, then is raised to 1.
  const std::uint32_t w = std::max<std::uint32_t>(1, saturate_u32(std::round(frame.width * r)));
  const std::uint32_t h = std::max<std::uint32_t>(1, saturate_u32(std::round(frame.height * r)));
  if (w == frame.width && h == frame.height) return frame;
  return resize::resize(frame, w, h, resize::Filter::Triangle);
}

Record record(const capture::Frame& frame, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin) {
  return record(frame, thumbnail(frame), std::move(path), copied, place, std::move(origin));
}

Record record(capture::Frame frame, capture::Frame thumbnail, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin) {
  auto r = std::make_shared<CaptureRecord>();
  r->id = take_id();
  r->thumbnail = std::move(thumbnail);
  r->frame = std::move(frame);
  r->path = std::move(path);
  r->copied = copied;
  r->place = place;
  r->origin = std::move(origin);
  return r;
}

// The frame sits in its final record from the start, so pointers given out by `picture()` stay
// valid once the draft becomes a record.
Draft::Draft(capture::Frame frame) : record_(std::make_shared<CaptureRecord>()) { record_->frame = std::move(frame); }

Record record(Draft draft, capture::Frame thumbnail, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin) {
  // Only the fields beside the picture are written: its holders may be reading it meanwhile.
  auto& r = *draft.record_;
  r.id = take_id();
  r.thumbnail = std::move(thumbnail);
  r.path = std::move(path);
  r.copied = copied;
  r.place = place;
  r.origin = std::move(origin);
  return std::move(draft.record_);
}

std::uint64_t publish(const Record& rec) {
  auto& slot = registry::get<LastCapture>();
  bool first = false;
  // Declared outside the locked block so that the previous record, if this was its last owner, is
  // freed after the lock is released.
  Record old;
  {
    std::lock_guard lock(slot.mutex);
    // Decided under the lock, so two threads publishing at once cannot both count as first.
    first = slot.record == nullptr;
    old = std::exchange(slot.record, rec);
  }
  if (first) {
    if (auto refresh = copy_hooks().refresh_tray) refresh();
  }
  return rec->id;
}

Record snapshot() {
  auto& slot = registry::get<LastCapture>();
  std::lock_guard lock(slot.mutex);
  return slot.record;
}

Record snapshot_matching(std::optional<std::uint64_t> id) {
  Record current = snapshot();
  if (!current) return nullptr;
  if (id && current->id != *id) return nullptr;
  return current;
}

std::uint64_t remember_picture(const CaptureRecord& rec, const capture::Rect& bounds) {
  // The given record is const and may be shared, so a copy is changed. It keeps the id, so text
  // stored under that id still matches.
  auto placed = std::make_shared<CaptureRecord>(rec);
  for (capture::DisplayInfo* d : {&placed->frame.display, &placed->thumbnail.display}) {
    d->x = bounds.x;
    d->y = bounds.y;
    d->w = bounds.width;
    d->h = bounds.height;
  }
  const auto id = publish(placed);
  if (auto close = copy_hooks().close_card) close();
  return id;
}

std::optional<TextValue> text_of(std::uint64_t id) {
  auto& slot = registry::get<LastText>();
  std::lock_guard lock(slot.mutex);
  // There is one slot for all captures: text set for a newer id replaces the older one, whose id
  // then finds nothing.
  if (!slot.value || slot.value->first != id) return std::nullopt;
  return slot.value->second;
}

void set_text(std::uint64_t id, TextValue value) {
  auto& slot = registry::get<LastText>();
  std::pair<std::uint64_t, TextValue> next{id, std::move(value)};
  std::lock_guard lock(slot.mutex);
  slot.value = std::move(next);
}

}  // namespace preview
