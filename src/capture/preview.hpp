// The capture record store: every delivered or opened picture becomes one immutable record
// with a process-wide capture id; the newest is the current capture, and everything that
// acts on a capture by id checks it here first.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "capture/frame.hpp"

namespace preview {

// Where a picture came from.
struct FromCapture {};
struct Opened {
  std::string name;  // the file's display name
};
struct Pasted {};
using Origin = std::variant<FromCapture, Opened, Pasted>;

// "capture", {"opened": name} or "pasted".
nlohmann::json origin_to_json(const Origin& origin);

struct CaptureRecord {
  std::optional<capture::Rect> place;  // the selection clipped to its display; none when opened or pasted
  capture::Frame frame;                // full resolution, never the downscaled copy
  capture::Frame thumbnail;
  std::optional<std::filesystem::path> path;  // none when saving failed, or opened and pasted
  Origin origin;
  std::uint64_t id = 0;
  bool copied = false;  // reached the clipboard when delivered
};
using Record = std::shared_ptr<const CaptureRecord>;

// Ids come from one counter starting at 1; the editor's opener takes its ids here too.
inline std::atomic<std::uint64_t> NEXT_CAPTURE_ID{1};
std::uint64_t take_id();

// The current record (shared state).
struct LastCapture {
  std::mutex mutex;
  Record record;
};

// The recognised-text state of the latest text capture.
struct Reading {};
struct Text {
  std::string text;  // what went to the clipboard; empty when nothing was found
  std::uint64_t lines = 0;
  std::uint64_t chars = 0;
};
using TextValue = std::variant<Reading, Text>;
struct LastText {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, TextValue>> value;
};

// What publishing and remembering call in other modules: the tray menu is rebuilt after
// the first record of the run, and an opened picture closes the post-capture card. Set once
// at start-up by the modules that own them.
struct Hooks {
  std::function<void()> refresh_tray;
  std::function<void()> close_card;
};
void set_hooks(Hooks hooks);

// Makes a record (not yet current): takes the next id, then the thumbnail, then the picture.
Record record(const capture::Frame& frame, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin);
// The same from a thumbnail made beforehand by `thumbnail(frame)`; the picture is taken over.
Record record(capture::Frame frame, capture::Frame thumbnail, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin);

// A capture's picture before its delivery ends: read (and handed to the editor) while its file
// and clipboard are made, then turned into its record without a copy. Nothing else of the record
// exists until then.
class Draft {
 public:
  explicit Draft(capture::Frame frame);
  const capture::Frame& frame() const { return record_->frame; }
  // The picture, kept alive by whoever holds it, through the record it becomes or without one.
  std::shared_ptr<const capture::Frame> picture() const { return {record_, &record_->frame}; }

 private:
  friend Record record(Draft draft, capture::Frame thumbnail, std::optional<std::filesystem::path> path, bool copied,
                       std::optional<capture::Rect> place, Origin origin);
  std::shared_ptr<CaptureRecord> record_;
};
// The draft's record (not yet current): takes the next id; the picture stays where it is.
Record record(Draft draft, capture::Frame thumbnail, std::optional<std::filesystem::path> path, bool copied,
              std::optional<capture::Rect> place, Origin origin);

// Makes the record current and gives its id.
std::uint64_t publish(const Record& record);

Record snapshot();
// The current record when no id is given or when its id is the given one.
Record snapshot_matching(std::optional<std::uint64_t> id);

// Publishes a picture opened or pasted in the editor at the screen rectangle chosen for it
// (its display's position and size become that rectangle), then closes the card.
std::uint64_t remember_picture(const CaptureRecord& record, const capture::Rect& bounds);

// The longest edge at most 300 points of the frame's display, triangle filter.
capture::Frame thumbnail(const capture::Frame& frame);

std::optional<TextValue> text_of(std::uint64_t id);
void set_text(std::uint64_t id, TextValue value);

}  // namespace preview
