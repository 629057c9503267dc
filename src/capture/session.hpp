// The one capture session of the process: it holds the frozen frame of every display while
// the user selects, and decides whose turn it is. Every operation names the generation it
// belongs to, so that anything from an older capture is refused.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/frame.hpp"

namespace session {

enum class Mode : std::uint8_t { Capture = 0, Record = 1, Text = 2 };
enum class SessionPhase : std::uint8_t { Idle = 0, Capturing = 1, Selecting = 2, Claimed = 3 };

// "capture", "record" or "text".
std::string_view mode_name(Mode mode);

// The refusal of a request from a capture that is no longer active; callers that stay silent
// for it recognise the sentence at the start of an error text.
inline constexpr std::string_view STALE_SELECTION = "this selection belongs to a capture that is no longer active";
std::string stale_text(std::uint64_t generation);
bool is_stale_text(std::string_view text);

struct Begun {
  bool started = false;
  std::uint64_t generation = 0;
};

struct Claim {
  capture::Frame crop;
  Mode mode = Mode::Capture;
};

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

// What a wait for a display's frozen frame came to.
enum class FrameWait : std::uint8_t { Frozen, NotYet, Stale };

// Whether a capture opens selection overlays. The overlay windows made in advance wait for the
// next capture that opens them, so a capture without overlays takes a generation of its own.
enum class Overlays : std::uint8_t { Open, None };

class Session {
 public:
  Begun begin(Mode mode, Overlays overlays = Overlays::Open);
  // The generation the next capture that opens overlays will take.
  std::uint64_t next_overlay_generation() const;
  bool clear(std::uint64_t generation);
  // Like clear, but only while the capture has not been committed (capturing or selecting):
  // the teardown of a capture whose overlays failed must not end one that a commit took.
  bool abandon(std::uint64_t generation);
  // Moves the frames in; the frames are dropped when the generation is not current or the
  // session is not capturing.
  bool freeze(std::uint64_t generation, std::vector<capture::Frame> frames);
  void mark_ready(std::uint64_t generation, std::uint32_t display_id);
  bool is_selecting(std::uint64_t generation) const;
  std::optional<bool> toggle_measuring(std::uint64_t generation);
  bool leave_measuring(std::uint64_t generation);
  std::optional<Colour> pick_color(std::uint64_t generation, std::uint32_t display_id, std::uint32_t x,
                                   std::uint32_t y) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size_for(std::uint64_t generation,
                                                                        std::uint32_t display_id) const;
  // Whether a display's frozen frame is there (Frozen). A generation still to come (the next one
  // that opens overlays, or the current one before its frames are in) is waited for, at most
  // `limit`. Stale when the generation can no longer bring frames or holds none of that display.
  // Once frozen, the wait for a display other than the one whose frame goes first (`send_first`)
  // lasts, at most `turn` more, until the first one's page has shown its frame or the capture has
  // moved on: the pages share one web process, where a frame taken in holds up the other pages.
  FrameWait wait_frame(std::uint64_t generation, std::uint32_t display_id, std::chrono::milliseconds limit,
                       std::chrono::milliseconds turn = std::chrono::milliseconds::zero()) const;
  // The display whose frame goes out first in this capture (the one under the pointer); none
  // when every frame goes at once.
  void send_first(std::uint64_t generation, std::optional<std::uint32_t> display_id);
  // A display's page shows its frame: when it was the one sent first, the others go.
  void frame_shown(std::uint64_t generation, std::uint32_t display_id);
  // The process is leaving: every wait for a frame ends now, and later ones at once, as stale.
  void end_waits();
  // Reads a display's frozen frame in place, under the session's lock; false when the generation
  // is not current or holds no frame of that display.
  bool read_frame(std::uint64_t generation, std::uint32_t display_id,
                  const std::function<void(const capture::Frame&)>& read) const;
  std::vector<capture::DisplayInfo> displays() const;
  // The display whose frame holds the most of this area (the later one on a tie) while selecting.
  std::optional<capture::DisplayInfo> display_for(std::uint64_t generation, const capture::Rect& rect) const;
  // Takes the capture for a commit of this area, with the crop from that display's frame; with
  // `Crop::No`, the claim's crop holds only the display (its pixels were cut elsewhere).
  enum class Crop : std::uint8_t { Yes, No };
  std::optional<Claim> claim_crop_for(std::uint64_t generation, const capture::Rect& rect, Crop crop = Crop::Yes);
  // The frozen frame a commit of this area would crop now, in capture mode while selecting, held
  // as it is (no copy) while the pointer lives, whatever the session does meanwhile; nothing is
  // claimed.
  std::shared_ptr<const capture::Frame> frame_ahead(std::uint64_t generation, const capture::Rect& rect) const;
  std::optional<capture::DisplayInfo> claim_display(std::uint64_t generation, const capture::Rect& rect);

  // Direct readers (the watchdog, a delayed capture, other subsystems staying out of the way).
  std::uint64_t generation() const;
  SessionPhase phase() const;
  // The generation and its phase, read together.
  std::pair<std::uint64_t, SessionPhase> current() const;
  Mode mode() const;
  std::vector<std::uint32_t> pending() const;
  bool measuring() const;

 private:
  // Under the lock: the frame holding the most pixels of the area (the later frame on a tie), or none.
  std::optional<std::size_t> best_frame(std::uint64_t generation, const capture::Rect& rect) const;
  // Under the lock: whether that generation holds a frame of the display.
  bool holds_locked(std::uint64_t generation, std::uint32_t display_id) const;

  // Readers share it: a display's frame read in place (say, to make its picture) holds up no one
  // else who only reads.
  mutable std::shared_mutex mutex_;
  // Told whenever the generation, its phase or its frames change.
  mutable std::condition_variable_any changed_;
  std::uint64_t generation_ = 0;
  std::uint64_t last_given_ = 0;
  std::uint64_t next_overlay_ = 1;
  SessionPhase phase_ = SessionPhase::Idle;
  Mode mode_ = Mode::Capture;
  // Shared with the answers that send them, which may outlive the capture.
  std::shared_ptr<const std::vector<capture::Frame>> frames_ = std::make_shared<const std::vector<capture::Frame>>();
  std::vector<std::uint32_t> pending_;
  bool measuring_ = false;
  bool leaving_ = false;
  // Which frame goes first, for the generation `first_for_` (none decided for any other).
  std::uint64_t first_for_ = 0;
  std::optional<std::uint32_t> first_;
  bool first_shown_ = false;
};

// The remembered area of the last capture-mode selection, used by the previous-area capture.
class LastSelection {
 public:
  std::optional<capture::Rect> get() const;
  void set(const capture::Rect& rect);

 private:
  mutable std::mutex mutex_;
  std::optional<capture::Rect> rect_;
};

// The selection clipped to the display the crop came from, as LastSelection keeps it.
capture::Rect clip_to_display(const capture::Rect& selection, const capture::DisplayInfo& display);

}  // namespace session
