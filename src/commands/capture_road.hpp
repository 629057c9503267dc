// The road of an area capture: the trigger and its capture thread, the watchdog that ends a
// capture whose overlays never came up, cancelling, the failure reports, and the commit that
// crops the frozen picture and delivers it to the clipboard and the captures folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ahead.hpp"
#include "capture/frame.hpp"
#include "capture/preview.hpp"
#include "capture/screen_capture.hpp"
#include "capture/session.hpp"
#include "shell/dialogs.hpp"

namespace commands {

// What the capture road asks of the rest of the application. Start-up fills it in with the real
// services; unit tests give their own. Every member may be left empty: the step is skipped.
struct CaptureWorld {
  std::shared_ptr<capture::ScreenCapture> screen;
  // Runs a task on the main thread (windows are made and closed there).
  std::function<void(std::function<void()>)> post_main;
  // Main thread: one overlay window per display of the generation.
  std::function<std::expected<void, std::string>(const std::vector<capture::DisplayInfo>&, std::uint64_t)>
      open_overlays;
  // Main thread: closes the overlays of one generation and gives Escape back.
  std::function<void(std::uint64_t)> close_overlays_for;
  std::function<void(dialogs::Dialog, std::function<void(std::size_t)>)> show_dialog;
  std::function<void(const std::string& url)> open_url;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit_all;
  std::function<void(std::string_view label, std::string_view event, const nlohmann::json& payload)> emit_to;
  std::function<void()> play_capture_sound;
  // Main thread: the post-capture card for the current capture, and putting it away.
  std::function<std::expected<void, std::string>()> open_card;
  std::function<void()> close_card;
  // Main thread: the editor on the current capture (when the settings ask for it after a capture).
  std::function<std::expected<void, std::string>()> open_editor;
  // Main thread: an open editor without unsaved marks follows the new capture quietly.
  std::function<void()> refresh_editor;
  // Main thread: the editor window made while a capture that will open in it is saved, and handed
  // its picture so that its page fetches it meanwhile; put away when the capture fails.
  std::function<void(std::shared_ptr<const capture::Frame> picture)> prepare_editor;
  std::function<void()> drop_prepared_editor;
  // Main thread: the same at the start of a capture whose size is known then: that area (in
  // points), or the whole display under the pointer.
  std::function<void(const std::optional<capture::Rect>& area)> prepare_editor_ahead;
  // The first-run guide hears "started", "cancelled", "failed" and "done".
  std::function<void(std::string_view status)> welcome_tell;
};

void set_capture_world(CaptureWorld world);
// A copy of the current world (members are shared, so copies are cheap).
CaptureWorld capture_world();
// Runs a task on the main thread through the capture world (its own runner when it has one).
void post_main(std::function<void()> task);

// The answer of a commit: the delivered picture's size, its file, whether it reached the
// clipboard, the warning when one of the two failed, and (always false here) an upload.
struct CaptureResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> path;
  bool copied = false;
  std::optional<std::string> warning;
  bool uploading = false;
};
nlohmann::ordered_json to_json(const CaptureResult& result);

// Starts an area capture in a mode; returns at once. Refused (logged) while a recording counts
// down or another capture is under way.
void trigger(session::Mode mode);

// How long the overlays of a capture have to report ready.
inline constexpr std::chrono::milliseconds WATCHDOG_DELAY{4000};
#ifdef KINBOLT_TESTING
void set_watchdog_delay_for_tests(std::chrono::milliseconds delay);
#endif

// Starts the watchdog of a generation: after the delay it ends a capture whose overlays did not
// all report ready, unless a commit already took it.
void start_watchdog(std::uint64_t generation);

// Main thread: closes the generation's overlays and ends its session.
void cancel_capture(std::uint64_t generation);

enum class Permission { Missing, Other };
// Tells the user that a capture failed: the screen-permission dialog, or an error notice.
void report_failure(std::string text, Permission permission);

// The text a missing screen permission is told with, and where its dialog's button leads.
dialogs::Dialog permission_dialog();
inline constexpr std::string_view SCREEN_PERMISSION_SETTINGS = "gnome-control-center privacy";

enum class Remember { Yes, No };

// What the crop step gives: a delivered picture with its record's id, or a text-mode crop that
// still has to be read.
struct Delivered {
  CaptureResult result;
  std::uint64_t capture_id = 0;
};
struct TextCrop {
  capture::Frame crop;
  capture::Rect place;
};

// The commit of a selection: closes the generation's overlays, crops on the blocking pool,
// delivers, then runs the after-capture steps. Blocks its caller (a worker).
std::expected<CaptureResult, std::string> commit_rect(std::uint64_t generation, const capture::Rect& rect,
                                                      Remember remember);

// Blocking: clipboard, file and record of a cropped picture.
// The PNG and thumbnail are given when they were made ahead (either is made now when missing).
std::expected<Delivered, std::string> deliver(preview::Draft draft, const capture::Rect& place,
                                              std::optional<std::vector<std::uint8_t>> png = std::nullopt,
                                              std::optional<capture::Frame> thumbnail = std::nullopt);

// Returns at once. A drag on `display_id` of capture `generation` ended over `rect` (desktop
// points): the crop, PNG and thumbnail of that area are made while the page's commit is on its
// way, for a commit of exactly that area on that display (capture mode only).
void prepare_commit(std::uint64_t generation, std::uint32_t display_id, const capture::Rect& rect);

// Ends the session and, for a delivered picture, plays the sound, tells the history window and
// opens the card or the editor as `general.after_capture` asks; a failure is reported unless it
// belongs to an older capture.
std::expected<CaptureResult, std::string> finish_capture(std::uint64_t generation,
                                                         std::expected<Delivered, std::string> outcome);

// The text-mode end of a commit: records the crop, reads its text on the blocking pool, puts it
// on the clipboard and shows the text card (early, reading, when the reading takes a while).
// Blocks its caller (a worker).
std::expected<CaptureResult, std::string> commit_text(std::uint64_t generation, TextCrop crop);

// Posts to the main thread: opens the card when the current capture is still this one.
void open_text_card(std::uint64_t capture_id);

// Puts the stored text of a capture on the clipboard again.
std::expected<void, std::string> copy_text_again(std::uint64_t capture_id);

// A path the way the log shows an optional path: Some("/a/b.png") or None.
std::string debug_path(const std::optional<std::string>& path);

// The pointer's display among the session's displays, with the pointer in points within it.
struct PointerAt {
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
};
std::optional<PointerAt> pointer_display(const std::vector<capture::DisplayInfo>& displays, double x, double y);

// "#0D9488".
std::string colour_hex(const session::Colour& colour);

}  // namespace commands
