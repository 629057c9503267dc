/*
 * Takes one capture at a time through idle, capturing, selecting and claimed, and holds its frozen
 * frames. `begin` hands out a generation, `freeze` brings the frames in and starts the selection,
 * a claim takes it for a commit, and `clear` or `abandon` returns to idle. Operations compare the
 * caller's generation with the current one under the session's mutex, so late calls are turned
 * away. The frames are an immutable shared vector that is replaced whole, never edited, so a
 * holder can outlive the capture. `wait_frame` sleeps on a condition variable until the state it
 * needs is reached or its time is up.
 */
#include "capture/session.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace session {

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Record:
      return "record";
    case Mode::Text:
      return "text";
    case Mode::Capture:
    default:
      return "capture";
  }
}

// The fixed sentence must stay at the front, since `is_stale_text` compares only the start.
std::string stale_text(std::uint64_t generation) { return fmt::format("{} (gen {})", STALE_SELECTION, generation); }

bool is_stale_text(std::string_view text) { return text.starts_with(STALE_SELECTION); }

Begun Session::begin(Mode mode, Overlays overlays) {
  std::unique_lock lock(mutex_);
  // A capture is already under way: nothing changes, and the caller gets the running generation
  // with `started` false.
  if (phase_ != SessionPhase::Idle) return {false, generation_};
  // Generations stay unique: a capture without overlays never takes the one kept for overlays.
  if (overlays == Overlays::Open) {
    // Overlays take the number promised by `next_overlay_generation`, which may be lower than one
    // already given out. Generations therefore do not always rise, and may be compared only for
    // equality.
    generation_ = next_overlay_;
    last_given_ = std::max(last_given_, generation_);
    next_overlay_ = last_given_ + 1;
  } else {
    generation_ = last_given_ + 1;
    // Example: after a first overlay capture took 1, 2 is reserved. A capture without overlays
    // skips it and takes 3; the next overlay capture takes 2, and 4 becomes the reserved one.
    if (generation_ == next_overlay_) ++generation_;
    last_given_ = generation_;
  }
  phase_ = SessionPhase::Capturing;
  mode_ = mode;
  pending_.clear();
  // Empty but never null: the readers dereference `frames_` without a check.
  frames_ = std::make_shared<const std::vector<capture::Frame>>();
  measuring_ = false;
  changed_.notify_all();
  return {true, generation_};
}

bool Session::clear(std::uint64_t generation) {
  // Allocated before the lock and swapped in below, which keeps `frames_` non-null and the locked
  // part short.
  std::shared_ptr<const std::vector<capture::Frame>> dropped = std::make_shared<const std::vector<capture::Frame>>();
  {
    std::unique_lock lock(mutex_);
    // The phase is not looked at, so this ends a claimed capture too, and a repeated call for the
    // same generation also gives true.
    if (generation != generation_) return false;
    phase_ = SessionPhase::Idle;
    pending_.clear();
    dropped.swap(frames_);
    measuring_ = false;
    changed_.notify_all();
  }
  return true;  // the frames are freed outside the lock
}

bool Session::abandon(std::uint64_t generation) {
  std::shared_ptr<const std::vector<capture::Frame>> dropped = std::make_shared<const std::vector<capture::Frame>>();
  {
    std::unique_lock lock(mutex_);
    if (generation != generation_) return false;
    // Refuses a claimed capture, which its commit still has to finish, and one that is already
    // idle.
    if (phase_ != SessionPhase::Capturing && phase_ != SessionPhase::Selecting) return false;
    phase_ = SessionPhase::Idle;
    pending_.clear();
    dropped.swap(frames_);
    measuring_ = false;
    changed_.notify_all();
  }
  return true;
}

bool Session::freeze(std::uint64_t generation, std::vector<capture::Frame> frames) {
  // Made before the lock is taken. Both this and `dropped` are declared ahead of the lock, so
  // whatever they still hold on return is freed after it is released.
  auto made = std::make_shared<const std::vector<capture::Frame>>(std::move(frames));
  std::shared_ptr<const std::vector<capture::Frame>> dropped;
  std::unique_lock lock(mutex_);
  if (generation != generation_ || phase_ != SessionPhase::Capturing) return false;
  pending_.clear();
  // One entry per frozen display, taken out again by `mark_ready`. The loop has to run before
  // `made` is moved from.
  for (const auto& f : *made) pending_.push_back(f.display.id);
  dropped = std::exchange(frames_, std::move(made));
  phase_ = SessionPhase::Selecting;
  changed_.notify_all();
  return true;
}

void Session::mark_ready(std::uint64_t generation, std::uint32_t display_id) {
  std::unique_lock lock(mutex_);
  if (generation != generation_) return;
  std::erase(pending_, display_id);
}

bool Session::is_selecting(std::uint64_t generation) const {
  std::shared_lock lock(mutex_);
  return generation == generation_ && phase_ == SessionPhase::Selecting;
}

std::optional<bool> Session::toggle_measuring(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // An empty result means the request was refused, as opposed to false, which means measuring is
  // now off.
  if (generation != generation_ || phase_ != SessionPhase::Selecting) return std::nullopt;
  measuring_ = !measuring_;
  return measuring_;
}

bool Session::leave_measuring(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // True only for the call that really switched measuring off, so a caller can tell whether there
  // was anything to leave.
  if (generation != generation_ || phase_ != SessionPhase::Selecting || !measuring_) return false;
  measuring_ = false;
  return true;
}

std::optional<Colour> Session::pick_color(std::uint64_t generation, std::uint32_t display_id, std::uint32_t x,
                                          std::uint32_t y) const {
  std::shared_lock lock(mutex_);
  if (generation != generation_ || phase_ != SessionPhase::Selecting) return std::nullopt;
  auto it = std::ranges::find_if(*frames_, [&](const capture::Frame& f) { return f.display.id == display_id; });
  if (it == frames_->end()) return std::nullopt;
  if (x >= it->width || y >= it->height) return std::nullopt;
  // x and y are pixels of the frame, not points of the screen. At width 100, pixel (3, 2) starts
  // at byte (2 * 100 + 3) * 4 = 812, with its alpha at 815.
  const std::size_t at = (static_cast<std::size_t>(y) * it->width + x) * 4;
  // The alpha byte must lie inside the pixels too.
  if (at + 3 >= it->pixels.size()) return std::nullopt;
  return Colour{it->pixels[at], it->pixels[at + 1], it->pixels[at + 2]};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Session::frame_size_for(std::uint64_t generation,
                                                                               std::uint32_t display_id) const {
  std::shared_lock lock(mutex_);
  // Only the generation is checked, so sizes can still be read after a claim, until the frames are
  // cleared.
  if (generation != generation_) return std::nullopt;
  for (const auto& f : *frames_) {
    if (f.display.id == display_id) return std::pair{f.width, f.height};
  }
  return std::nullopt;
}

bool Session::holds_locked(std::uint64_t generation, std::uint32_t display_id) const {
  return generation == generation_ &&
         std::ranges::any_of(*frames_, [&](const capture::Frame& f) { return f.display.id == display_id; });
}

FrameWait Session::wait_frame(std::uint64_t generation, std::uint32_t display_id, std::chrono::milliseconds limit,
                              std::chrono::milliseconds turn) const {
  // Waiting releases this shared lock, so that `freeze` and the other writers can get in.
  std::shared_lock lock(mutex_);
  // Still to come: the generation the next capture with overlays takes, or the current one
  // while it is capturing.
  auto to_come = [&] {
    if (leaving_) return false;
    // A current generation that has gone back to idle without frames is not waited for and ends as
    // stale.
    if (generation == generation_) return phase_ == SessionPhase::Capturing;
    return generation == next_overlay_;
  };
  changed_.wait_for(lock, limit, [&] { return !to_come(); });
  // Asked again because the wait also ends on its time limit; only a generation that may still
  // bring frames is worth another try.
  if (to_come()) return FrameWait::NotYet;
  // Its turn: the capture is still selecting and the frame sent first is decided and shown, or
  // is this one's.
  auto waits_turn = [&] {
    if (leaving_ || generation != generation_ || phase_ != SessionPhase::Selecting) return false;
    // Until `send_first` has spoken for this generation, no display knows its turn, so all of them
    // wait.
    if (first_for_ != generation) return true;
    return first_ && *first_ != display_id && !first_shown_;
  };
  // The outcome of this wait is ignored on purpose: running out of `turn` only ends the delay, and
  // the frame is still reported as frozen if it is held. A zero `turn` skips the wait.
  if (turn > std::chrono::milliseconds::zero()) changed_.wait_for(lock, turn, [&] { return !waits_turn(); });
  return holds_locked(generation, display_id) ? FrameWait::Frozen : FrameWait::Stale;
}

void Session::send_first(std::uint64_t generation, std::optional<std::uint32_t> display_id) {
  std::unique_lock lock(mutex_);
  first_for_ = generation;
  first_ = display_id;
  // Reset for each capture, or the previous one's shown frame would release the other displays at
  // once.
  first_shown_ = false;
  changed_.notify_all();
}

void Session::frame_shown(std::uint64_t generation, std::uint32_t display_id) {
  std::unique_lock lock(mutex_);
  // Reports from other displays, from other generations and repeated ones change nothing and wake
  // no one.
  if (generation != first_for_ || first_ != display_id || first_shown_) return;
  first_shown_ = true;
  changed_.notify_all();
}

void Session::end_waits() {
  std::unique_lock lock(mutex_);
  // Never set back, so waits that start later see it as well.
  leaving_ = true;
  changed_.notify_all();
}

bool Session::read_frame(std::uint64_t generation, std::uint32_t display_id,
                         const std::function<void(const capture::Frame&)>& read) const {
  std::shared_lock lock(mutex_);
  if (generation != generation_) return false;
  for (const auto& f : *frames_) {
    if (f.display.id != display_id) continue;
    // Runs with the shared lock held: the callback must not call anything that locks this session,
    // such as `clear`, which would deadlock, and must not keep the reference after it returns.
    read(f);
    return true;
  }
  return false;
}

std::vector<capture::DisplayInfo> Session::displays() const {
  std::shared_lock lock(mutex_);
  std::vector<capture::DisplayInfo> out;
  out.reserve(frames_->size());
  for (const auto& f : *frames_) out.push_back(f.display);
  return out;
}

// Takes no lock itself, because the claiming callers already hold the mutex exclusively and it
// cannot be locked twice. The index is valid only while that lock is held.
std::optional<std::size_t> Session::best_frame(std::uint64_t generation, const capture::Rect& rect) const {
  if (generation != generation_ || phase_ != SessionPhase::Selecting) return std::nullopt;
  std::optional<std::size_t> best;
  std::uint64_t best_count = 0;
  for (std::size_t i = 0; i < frames_->size(); ++i) {
    const auto& f = (*frames_)[i];
    // A frame whose pixels are shorter than its size gives no crop.
    if (f.pixels.size() < static_cast<std::size_t>(f.width) * f.height * 4) continue;
    auto box = capture::pixels_under(f, rect);
    if (!box) continue;
    // With `>=` a later frame wins a tie: counts of 500, 800 and 800 give index 2.
    if (!best || box->count() >= best_count) {
      best_count = box->count();
      best = i;
    }
  }
  return best;
}

std::optional<capture::DisplayInfo> Session::display_for(std::uint64_t generation, const capture::Rect& rect) const {
  std::shared_lock lock(mutex_);
  auto best = best_frame(generation, rect);
  if (!best) return std::nullopt;
  return (*frames_)[*best].display;
}

std::optional<Claim> Session::claim_crop_for(std::uint64_t generation, const capture::Rect& rect, Crop crop) {
  // Exclusive from the check to the change of phase: of two commits racing for one selection, the
  // second finds it claimed and gets nothing.
  std::unique_lock lock(mutex_);
  auto best = best_frame(generation, rect);
  if (!best) return std::nullopt;
  Claim claim{capture::Frame{}, mode_};
  if (crop == Crop::No) {
    claim.crop.display = (*frames_)[*best].display;
  } else {
    auto cut = capture::crop_to_global_rect((*frames_)[*best], rect);
    // Leaves before the phase changes, so a failed crop claims nothing and the selection goes on.
    if (!cut) return std::nullopt;
    claim.crop = std::move(*cut);
  }
  phase_ = SessionPhase::Claimed;
  return claim;
}

std::shared_ptr<const capture::Frame> Session::frame_ahead(std::uint64_t generation, const capture::Rect& rect) const {
  std::shared_lock lock(mutex_);
  if (mode_ != Mode::Capture || measuring_) return nullptr;
  auto best = best_frame(generation, rect);
  if (!best) return nullptr;
  // Points at one frame but shares ownership of the whole vector, so the frames of all displays
  // stay in memory while it is held.
  return std::shared_ptr<const capture::Frame>(frames_, &(*frames_)[*best]);
}

std::optional<capture::DisplayInfo> Session::claim_display(std::uint64_t generation, const capture::Rect& rect) {
  std::unique_lock lock(mutex_);
  auto best = best_frame(generation, rect);
  if (!best) return std::nullopt;
  // Claims as `claim_crop_for` does, but cuts no pixels; the frames stay held until the session is
  // cleared or begins anew.
  phase_ = SessionPhase::Claimed;
  return (*frames_)[*best].display;
}

std::uint64_t Session::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

std::uint64_t Session::next_overlay_generation() const {
  std::shared_lock lock(mutex_);
  return next_overlay_;
}

SessionPhase Session::phase() const {
  std::shared_lock lock(mutex_);
  return phase_;
}

std::pair<std::uint64_t, SessionPhase> Session::current() const {
  std::shared_lock lock(mutex_);
  // Two separate calls could straddle a change and pair one capture's generation with another's
  // phase.
  return {generation_, phase_};
}

Mode Session::mode() const {
  std::shared_lock lock(mutex_);
  return mode_;
}

std::vector<std::uint32_t> Session::pending() const {
  std::shared_lock lock(mutex_);
  return pending_;
}

bool Session::measuring() const {
  std::shared_lock lock(mutex_);
  return measuring_;
}

std::optional<capture::Rect> LastSelection::get() const {
  std::lock_guard lock(mutex_);
  return rect_;
}

void LastSelection::set(const capture::Rect& rect) {
  std::lock_guard lock(mutex_);
  rect_ = rect;
}

// Works on edges: a selection from x = -50 with width 200, on a display from 0 to 1920, gives left
// 0, right 150 and width 150. The two must overlap for the size to be positive.
capture::Rect clip_to_display(const capture::Rect& s, const capture::DisplayInfo& d) {
  const double left = std::max(s.x, d.x);
  const double right = std::min(s.x + s.width, d.x + d.w);
  const double top = std::max(s.y, d.y);
  const double bottom = std::min(s.y + s.height, d.y + d.h);
  return capture::Rect{left, top, right - left, bottom - top};
}

}  // namespace session
