// The selection overlay windows: one override-redirect popup per display, covering it, showing
// the display's frozen picture. The overlay under the pointer holds the keyboard (a seat grab,
// kept by the front keeper); Escape is held as a global shortcut while overlays are up so that a
// capture can be cancelled whatever holds the keyboard. Window functions run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/frame.hpp"

namespace overlay {

// "overlay-{generation}-{display id}".
std::string label_for(std::uint64_t generation, std::uint32_t display_id);
// "overlay-{generation}-".
std::string prefix_for(std::uint64_t generation);
inline constexpr std::string_view PREFIX = "overlay-";
inline constexpr std::string_view TITLE = "Kinbolt selection";

// Main thread: makes (or leaves as they are) the windows of a generation and shows each on its
// display at once, covered by the display's frozen picture until its page has painted; starts
// the front keeper and takes Escape.
std::expected<void, std::string> open(const std::vector<capture::DisplayInfo>& displays, std::uint64_t generation);

// Main thread: makes the windows of a coming generation in advance, hidden, their pages loaded
// and waiting (a loaded, hidden web view shows in a few tens of milliseconds; a new one takes
// hundreds). `overlay::open` of that generation starts them with the event "overlay-go".
void prepare(std::uint64_t generation, const std::vector<capture::DisplayInfo>& displays);
// Makes the spares of the next generation when no capture is under way; returns at once. While
// another window is made, the spares wait small (as do the ones made meanwhile) until no capture
// runs and no other window has shown for a while, then take their display's size again.
void prepare_next();

// Main thread: the page of a window made in advance has painted at its size. It says in the log
// that it stands by, unless its capture has taken it meanwhile.
void standing_by(const std::string& label, std::uint32_t display_id);

// Tells that the calling overlay window's page listens for input (it has asked for its display):
// a window of a capture under way that waited for that comes onto its display under its cover.
// Returns at once.
void page_listens(std::string label);
// Tells that the calling overlay window's page may take in its frozen frame now (its display's
// turn has come): the frame goes to it as soon as it is ready. Returns at once.
void frame_wanted(std::string label);
// Main thread: shows the calling overlay window, whose page has drawn (or, shown already under its
// frozen picture, shows its page).
void show(const std::string& label, std::uint64_t generation);
// Main thread: shows the window and gives it the keyboard unless a sibling overlay holds it and
// the pointer is elsewhere. A `covered` window shows its frozen picture and leaves its page
// undrawn until `show`.
void show_now(const std::string& label, std::uint64_t generation, bool covered = false);

// Main thread: gives Escape back, then closes the overlays of one generation (or of every one)
// once the mouse button is up.
void close_for(std::uint64_t generation);
void close_all();

enum class KeyAction { Copy, Measure, Escape };

// Where the pointer is, for the copy event: its display and the position in points within it.
struct Pointer {
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
};
nlohmann::json to_json(const std::optional<Pointer>& pointer);

// The key actions of every overlay: copy the colour under the pointer, switch measure mode,
// Escape (leaves measure mode, or cancels the capture).
std::expected<void, std::string> key(std::uint64_t generation, KeyAction action, std::optional<Pointer> pointer);

// Sends an event to every overlay window of a generation.
void tell(std::uint64_t generation, std::string_view event, const nlohmann::json& payload);

// True while this module holds Escape as a global shortcut.
inline std::atomic<bool> ESCAPE_HELD{false};

// Called by the shortcut handler for Escape without modifiers: true when the overlay took it.
bool escape_pressed();
// Gives Escape back if this module holds it.
void release_escape();

// The page the overlay windows load ("overlay.html"; testing builds may name another page).
std::string page_for(std::uint64_t generation, std::uint32_t display_id);

}  // namespace overlay
