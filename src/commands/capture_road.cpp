/*
 * Carries a capture from its trigger to its delivery: freezing the displays, opening the overlays,
 * cropping the selection, then clipboard, disk, history record and the window that follows. The
 * freeze runs on its own thread, the crop and delivery on the blocking pool, and window work is
 * posted to the main thread. A generation number ties the steps together, so late work for a
 * replaced capture can be recognised and dropped. Everything outside, such as windows, dialogs and
 * sounds, is reached through the hooks of a shared CaptureWorld, most of which are tested before
 * use because they may be unset.
 */
#include "commands/capture_road.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "commands/upload_commands.hpp"
#include "diag/diag.hpp"
#include "settings/store.hpp"
#include "shell/actions.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "util/utf8.hpp"

namespace commands {

namespace {

// Guards g_world, which is read from the capture, pool, watchdog and main threads.
std::mutex g_world_mutex;
CaptureWorld g_world;
std::atomic<std::int64_t> g_watchdog_ms{WATCHDOG_DELAY.count()};

session::Session& the_session() { return registry::get<session::Session>(); }

void tell_welcome(std::string_view status) {
  auto world = capture_world();
  if (world.welcome_tell) world.welcome_tell(status);
}

// The pointer is drawn into the picture in Capture mode alone, and there only with the setting on;
// other modes hide it without reading the settings.
capture::Cursor cursor_for(session::Mode mode) {
  if (mode != session::Mode::Capture) return capture::Cursor::Hidden;
  return settings::load().general.show_cursor ? capture::Cursor::Shown : capture::Cursor::Hidden;
}

// The capture thread: freezes every display, then asks the main thread for the overlays.
void capture_thread(std::uint64_t generation, session::Mode mode) {
  auto world = capture_world();
  auto& session = the_session();
  if (!world.screen) {
    diag::log("capture failed: no screen capture back end");
    // Each early failure clears the session before reporting, so that the failed generation does
    // not make the next trigger count as one already in flight.
    session.clear(generation);
    report_failure("No displays were found to capture.", Permission::Other);
    return;
  }
  auto frames = world.screen->capture_all(cursor_for(mode));
  if (!frames) {
    auto text = capture::error_text(frames.error());
    bool denied = capture::is_permission_denied(frames.error());
    diag::log("capture failed: " + text);
    session.clear(generation);
    report_failure(text, denied ? Permission::Missing : Permission::Other);
    if (world.emit_all) world.emit_all("capture-error", nlohmann::json(text));
    return;
  }
  if (frames->empty()) {
    diag::log("capture returned no displays");
    session.clear(generation);
    report_failure("No displays were found to capture.", Permission::Other);
    return;
  }
  diag::log(fmt::format("froze {} display(s) [gen {}]", frames->size(), generation));
  // A refused freeze means another capture has taken over; its session is not this thread's to
  // clear, so the frames are dropped without a report.
  if (!session.freeze(generation, std::move(*frames))) {
    diag::log(fmt::format("gen {} superseded — discarding frames", generation));
    return;
  }
  auto displays = session.displays();
  // Started before the overlays are asked for, so the time limit also covers a main thread that is
  // slow to open them.
  start_watchdog(generation);
  post_main([displays, generation] {
    auto world = capture_world();
    std::expected<void, std::string> opened =
        world.open_overlays ? world.open_overlays(displays, generation)
                            : std::expected<void, std::string>(std::unexpected(std::string("no overlay windows")));
    if (opened) return;
    diag::log("could not open overlay: " + opened.error());
    // Opening may have failed after some overlays were up, so this generation's are closed before
    // the dialog is shown.
    if (world.close_overlays_for) world.close_overlays_for(generation);
    report_failure("Could not open the selection overlay: " + opened.error(), Permission::Other);
    the_session().clear(generation);
  });
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The crop step, on the blocking pool.
std::expected<std::variant<Delivered, TextCrop>, std::string> crop_step(std::uint64_t generation,
                                                                        const capture::Rect& rect, Remember remember) {
  // Anything under one unit on a side counts as empty, so a plain click or a width of 0.5 ends
  // here, before any display is claimed.
  if (rect.width < 1 || rect.height < 1) return std::unexpected(std::string("selection was empty"));
  // Work made ahead for exactly this area on the display it will come from saves the crop too.
  std::optional<ahead::Work> made;
  // The key is generation, display and exact rectangle, the same three that prepare_commit files
  // its work under; a selection moved since then has a different key.
  if (auto display = the_session().display_for(generation, rect)) {
    made = registry::get<ahead::Ahead>().take({generation, display->id, rect});
  }
  // The claim is made even when the crop exists already, since it is what takes the capture for
  // this commit; Crop::No merely spares cutting the picture a second time.
  auto claim =
      the_session().claim_crop_for(generation, rect, made ? session::Session::Crop::No : session::Session::Crop::Yes);
  if (!claim) {
    // A capture still selecting refused the rectangle because no frozen frame holds any of it.
    if (the_session().is_selecting(generation)) {
      // This wording differs from the stale text on purpose: finish_capture shows it to the user,
      // while a stale failure stays in the log.
      return std::unexpected(
          fmt::format("the selection {}x{} at ({}, {}) lies on no display", rect.width, rect.height, rect.x, rect.y));
    }
    return std::unexpected(session::stale_text(generation));
  }
  if (made) {
    // Made for this display (the frames do not change while selecting).
    auto display = claim->crop.display;
    // The whole crop is replaced, its display field included, which is why the claim's display is
    // saved before and put back after.
    claim->crop = std::move(made->crop);
    claim->crop.display = display;
  }
  diag::log(fmt::format("commit: cropped {}x{}", claim->crop.width, claim->crop.height));
  auto place = session::clip_to_display(rect, claim->crop.display);
  // Text captures leave here, before the selection is remembered or a draft is made; commit_rect
  // passes them on to commit_text.
  if (claim->mode == session::Mode::Text) return TextCrop{std::move(claim->crop), place};
  if (remember == Remember::Yes) registry::get<session::LastSelection>().set(place);
  preview::Draft draft(std::move(claim->crop));
  // An editor that opens after the capture loads its page, and the picture, while the capture is saved.
  if (settings::load().general.after_capture == settings::AfterCapture::Edit) {
    // The picture is taken from the draft now because the draft is moved into deliver below,
    // possibly before the main thread gets to this task.
    post_main([picture = draft.picture()] {
      auto world = capture_world();
      if (world.prepare_editor) world.prepare_editor(picture);
    });
  }
  if (made) diag::log("commit: the crop was made ahead");
  // Ready-made bytes and thumbnail let deliver skip the encoding and the thumbnail thread.
  auto delivered = made ? deliver(std::move(draft), place, std::move(made->png), std::move(made->thumbnail))
                        : deliver(std::move(draft), place);
  if (!delivered) return std::unexpected(delivered.error());
  return *delivered;
}

}  // namespace

void set_capture_world(CaptureWorld world) {
  std::lock_guard lock(g_world_mutex);
  g_world = std::move(world);
}

// Returns a copy, so hooks run without the lock held. A hook may then call capture_world itself,
// which would deadlock on this non-recursive mutex otherwise.
CaptureWorld capture_world() {
  std::lock_guard lock(g_world_mutex);
  return g_world;
}

// A post_main hook in the world takes precedence; without one the task goes to the real main
// thread.
void post_main(std::function<void()> task) {
  auto world = capture_world();
  if (world.post_main) {
    world.post_main(std::move(task));
  } else {
    (void)main_thread::post(std::move(task));
  }
}

nlohmann::ordered_json to_json(const CaptureResult& r) {
  nlohmann::ordered_json j;
  j["width"] = r.width;
  j["height"] = r.height;
  // A missing path or warning is written as null, so the page finds the same keys in every answer.
  // The lossy conversion matters because the JSON library throws on invalid UTF-8 when it writes
  // text out.
  j["path"] = r.path ? nlohmann::ordered_json(utf8::lossy(*r.path)) : nlohmann::ordered_json(nullptr);
  j["copied"] = r.copied;
  j["warning"] = r.warning ? nlohmann::ordered_json(utf8::lossy(*r.warning)) : nlohmann::ordered_json(nullptr);
  j["uploading"] = r.uploading;
  return j;
}

// Made for the log: no path reads None, and a path a"b reads Some("a\"b").
std::string debug_path(const std::optional<std::string>& path) {
  return path ? "Some(" + debug_quoted(*path) + ")" : std::string("None");
}

void trigger(session::Mode mode) {
  if (actions::countdown_running() == 2) {
    diag::log("capture requested while a recording counts down; ignoring");
    return;
  }
  // The session decides whether a capture may start, so of two quick triggers the second is
  // ignored here. The generation it hands out goes with the capture through all later steps.
  auto begun = the_session().begin(mode);
  if (!begun.started) {
    diag::log("capture requested while one is already in flight — ignoring");
    return;
  }
  tell_welcome("started");
  auto generation = begun.generation;
  threads::spawn_detached("capture", [generation, mode] { capture_thread(generation, mode); });
}

#ifdef KINBOLT_TESTING
void set_watchdog_delay_for_tests(std::chrono::milliseconds delay) { g_watchdog_ms = delay.count(); }
#endif

void start_watchdog(std::uint64_t generation) {
  // Read once here, so a delay changed later affects later watchdogs and not this one.
  auto delay = std::chrono::milliseconds(g_watchdog_ms.load());
  threads::spawn_detached("capture watchdog", [generation, delay] {
    std::this_thread::sleep_for(delay);
    auto& session = the_session();
    if (session.generation() != generation) return;
    // Goes on while the capture is still freezing or some overlay is still pending; otherwise
    // there is nothing left to wait for.
    if (session.phase() != session::SessionPhase::Capturing && session.pending().empty()) return;
    auto phase = session.phase();
    // A commit that took the pictures finishes the capture itself, whatever an overlay on
    // another display still does.
    if (phase == session::SessionPhase::Idle || phase == session::SessionPhase::Claimed) return;
    diag::log(fmt::format("gen {}, overlay never became ready — tearing down", generation));
    post_main([generation] {
      auto world = capture_world();
      // Only this generation's overlays: a newer capture may have opened its own meanwhile.
      if (world.close_overlays_for) world.close_overlays_for(generation);
      // The session may have moved on between the post and this task, so the dialog depends on
      // abandon's answer.
      if (the_session().abandon(generation)) {
        report_failure("The selection overlay failed to open. See the log via the tray menu.", Permission::Other);
      }
    });
  });
}

void prepare_commit(std::uint64_t generation, std::uint32_t display_id, const capture::Rect& rect) {
  if (rect.width < 1 || rect.height < 1) return;
  registry::get<ahead::Ahead>().start({generation, display_id, rect},
                                      [generation, rect]() -> std::optional<ahead::Work> {
                                        // Runs when the work is made, not when it is asked for, so
                                        // the frame may be gone by then. The empty result is no
                                        // error: crop_step cuts the picture itself when it is
                                        // handed nothing.
                                        auto frame = the_session().frame_ahead(generation, rect);
                                        if (!frame) return std::nullopt;
                                        return ahead::make_work(*frame, rect);
                                      });
}

void cancel_capture(std::uint64_t generation) {
  registry::get<ahead::Ahead>().drop();
  auto world = capture_world();
  if (world.close_overlays_for) world.close_overlays_for(generation);
  // The welcome page hears of the cancel only if clear reports success, so a cancel for a
  // generation that is no longer current stays quiet there.
  if (the_session().clear(generation)) {
    diag::log(fmt::format("capture cancelled [gen {}]", generation));
    tell_welcome("cancelled");
  }
}

dialogs::Dialog permission_dialog() {
  dialogs::Dialog d;
  d.tone = dialogs::Tone::Warning;
  d.icon = "lock";
  d.title = "Kinbolt can’t see your screen yet";
  d.text =
      "Switch Kinbolt on in Screen recording, then reopen Kinbolt. Linux only lets an app see the screen after it "
      "opens again.";
  // The order is a contract: cancel and default_button are indexes into this list, and
  // report_failure opens the settings on answer 1. Moving a button means changing all three.
  d.buttons = {{"Later", dialogs::Look::Plain}, {"Open Settings", dialogs::Look::Primary}};
  d.cancel = 0;
  d.default_button = 1;
  return d;
}

// The welcome page is told before the dialog hook is checked, so it learns of the failure even
// where no dialog can be shown. Missing permission gets the dialog that leads to the settings,
// other failures a plain notice with the text.
void report_failure(std::string text, Permission permission) {
  tell_welcome("failed");
  auto world = capture_world();
  if (!world.show_dialog) return;
  if (permission == Permission::Missing) {
    diag::log("capture refused: " + text);
    world.show_dialog(permission_dialog(), [](std::size_t answer) {
      if (answer != 1) return;
      auto world = capture_world();
      if (world.open_url) world.open_url(std::string(SCREEN_PERMISSION_SETTINGS));
    });
    return;
  }
  world.show_dialog(dialogs::Dialog::notice(dialogs::Tone::Error, "error", "Kinbolt could not capture", text),
                    [](std::size_t) {});
}

namespace {

// A helper thread that is joined however the scope ends.
struct Joined {
  // Destroying a std::thread that is still joinable ends the program, so an early return or an
  // exception in deliver needs this join.
  std::thread thread;
  ~Joined() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// Delivers one picture to the clipboard and to disk, and succeeds when at least one of them took
// it. The calling thread encodes and copies while helpers write the file and make the thumbnail.
// They borrow the draft's frame and this function's locals, so both must be joined before the
// draft is moved into the record.
std::expected<Delivered, std::string> deliver(preview::Draft draft, const capture::Rect& place,
                                              std::optional<std::vector<std::uint8_t>> png,
                                              std::optional<capture::Frame> thumbnail) {
  const capture::Frame& frame = draft.frame();
  // The record's thumbnail is made beside the encoding and the file instead of after them.
  Joined thumbnailer;
  if (!thumbnail) {
    // The helper writes straight into the thumbnail parameter, which must not be touched here
    // until the join further down.
    thumbnailer.thread = threads::spawn("thumbnail", [&thumbnail, &frame] { thumbnail = preview::thumbnail(frame); });
  }
  // Encoded once: the same bytes, shared, go to the clipboard and, when the file is that PNG, to disk.
  auto settings = output::load_save_settings();
  if (!png) {
    // A failed encoding does not stop the delivery: png stays empty, and the clipboard and the
    // disk are given the frame without encoded bytes.
    if (auto made = capture::to_png(frame)) png = std::move(*made);
  }
  output::SharedPng shared = png ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)) : nullptr;
  const std::vector<std::uint8_t>* encoded = shared.get();
  // The file is written while the clipboard waits for the main thread.
  std::optional<std::expected<std::filesystem::path, output::Error>> saved;
  // Declared after saved, settings and shared, so on any exit its join runs before the things the
  // thread uses are destroyed.
  Joined saver{threads::spawn(
      "save", [&saved, &frame, &settings, encoded] { saved = output::to_disk(frame, settings, encoded); })};
  std::optional<std::string> clipboard_error;
  if (auto copied = shared ? output::to_clipboard(frame, shared) : output::to_clipboard(frame); !copied) {
    diag::log("clipboard failed: " + copied.error());
    clipboard_error = copied.error();
  }
  bool copied = !clipboard_error;
  diag::log(fmt::format("commit: clipboard copied={}", copied));

  saver.thread.join();
  // If the helper left no result, the file is written on this thread; the code below needs one to
  // read.
  if (!saved) saved = output::to_disk(frame, settings, encoded);
  std::optional<std::string> disk_error;
  std::optional<std::filesystem::path> path;
  if (*saved) {
    path = **saved;
  } else {
    diag::log("save failed: " + saved->error().chain());
    disk_error = saved->error().message;
  }
  std::optional<std::string> path_text;
  // A folder whose name is not UTF-8 still receives the picture; the page is told its lossy name.
  if (path) path_text = utf8::lossy(path->string());
  diag::log("commit: disk path=" + debug_path(path_text));
  if (thumbnailer.thread.joinable()) thumbnailer.thread.join();

  // With both targets failed, both error texts are set, so the two dereferences hold. No record is
  // published in that case.
  if (!copied && !path) {
    return std::unexpected(
        fmt::format("capture could not be delivered. Clipboard: {}; disk: {}", *clipboard_error, *disk_error));
  }
  // At most one of the two warnings can apply, as the case of both failing has returned above.
  std::optional<std::string> warning;
  if (!path) warning = "Copied to clipboard, but saving failed: " + *disk_error;
  if (!copied) warning = "Saved to disk, but the clipboard failed: " + *clipboard_error;

  if (!thumbnail) thumbnail = preview::thumbnail(frame);
  // Width and height are read before the draft moves on the next line, after which the frame
  // reference must not be used. The upload flag starts as false; finish_capture may raise it.
  CaptureResult result{frame.width, frame.height, path_text, copied, warning, false};
  auto record = preview::record(std::move(draft), std::move(*thumbnail), path, copied, place, preview::FromCapture{});
  auto id = preview::publish(record);
  diag::log(fmt::format("commit: remembered capture {}", id));
  tell_welcome("done");
  return Delivered{std::move(result), id};
}

// Ends the generation on success and failure alike, then does what the settings ask for after a
// capture. The caller gets the result without waiting for the windows, whose opening is posted; if
// one fails to open, that is logged and the capture still counts as a success.
std::expected<CaptureResult, std::string> finish_capture(std::uint64_t generation,
                                                         std::expected<Delivered, std::string> outcome) {
  the_session().clear(generation);
  if (!outcome) {
    // crop_step may have had an editor prepared before the delivery failed, so that preparation is
    // undone.
    post_main([] {
      auto world = capture_world();
      if (world.drop_prepared_editor) world.drop_prepared_editor();
    });
    diag::log("commit failed: " + outcome.error());
    // A stale commit is no failure the user must act on, so it is logged and returned without a
    // dialog.
    if (!session::is_stale_text(outcome.error())) {
      auto text = "The capture could not be delivered. " + outcome.error();
      post_main([text] { report_failure(text, Permission::Other); });
    }
    return std::unexpected(outcome.error());
  }
  auto world = capture_world();
  auto chosen = settings::load();
  if (chosen.general.play_sound && world.play_capture_sound) world.play_capture_sound();
  if (world.emit_to) world.emit_to("history", "history-changed", nullptr);
  switch (chosen.general.after_capture) {
    case settings::AfterCapture::Preview:
      post_main([] {
        // An editor already open is refreshed even if there is no hook for the card.
        auto world = capture_world();
        if (world.refresh_editor) world.refresh_editor();
        if (!world.open_card) return;
        if (auto opened = world.open_card(); !opened) {
          diag::log("could not open post-capture window: " + opened.error());
        }
      });
      break;
    case settings::AfterCapture::Edit:
      post_main([] {
        auto world = capture_world();
        auto opened = world.open_editor ? world.open_editor()
                                        : std::expected<void, std::string>(
                                              std::unexpected(std::string("the editor is not part of this build yet")));
        if (!opened) diag::log("could not open the editor after the capture: " + opened.error());
      });
      break;
    case settings::AfterCapture::Nothing:
      post_main([] {
        auto world = capture_world();
        if (world.refresh_editor) world.refresh_editor();
      });
      break;
  }
  auto r = outcome->result;
  if (chosen.storage.auto_upload) {
    const auto id = outcome->capture_id;
    // With the editor opening next, the upload is held for its Save and uploading stays false.
    // Otherwise it starts at once, provided the record with this id is still to be had.
    if (chosen.general.after_capture == settings::AfterCapture::Edit) {
      hold_upload(id);
      diag::log(fmt::format("capture {}: upload waits for the editor's Save", id));
    } else if (auto record = preview::snapshot_matching(id)) {
      start_auto_upload(std::move(record));
      r.uploading = true;
    }
  }
  diag::log(fmt::format("captured {}x{} (clipboard={}, path={})", r.width, r.height, r.copied, debug_path(r.path)));
  return r;
}

std::expected<CaptureResult, std::string> commit_rect(std::uint64_t generation, const capture::Rect& rect,
                                                      Remember remember) {
  // Posted before the crop is queued, so the overlays can go away while the picture is being cut
  // and saved.
  post_main([generation] {
    auto world = capture_world();
    if (world.close_overlays_for) world.close_overlays_for(generation);
  });
  diag::log("commit: overlays closed");
  auto future = pools::blocking([generation, rect, remember] { return crop_step(generation, rect, remember); });
  // Blocks the calling thread until the crop step, delivery included, has ended. The outer error
  // is the pool's, the inner one the step's, and both end up in finish_capture.
  auto waited = pools::wait(future);
  std::expected<std::variant<Delivered, TextCrop>, std::string> stepped =
      waited ? std::move(*waited) : std::unexpected(waited.error());
  if (stepped && std::holds_alternative<TextCrop>(*stepped)) {
    return commit_text(generation, std::get<TextCrop>(std::move(*stepped)));
  }
  if (!stepped) return finish_capture(generation, std::unexpected(stepped.error()));
  return finish_capture(generation, std::get<Delivered>(std::move(*stepped)));
}

std::optional<PointerAt> pointer_display(const std::vector<capture::DisplayInfo>& displays, double x, double y) {
  for (const auto& d : displays) {
    // The first display containing the point wins, and the result is relative to its origin: with
    // a display at (1920, 0), the point (2000, 50) becomes (80, 50). A point on no display gives
    // nothing.
    if (d.contains(x, y)) return PointerAt{d.id, x - d.x, y - d.y};
  }
  return std::nullopt;
}

// Two upper-case digits per channel, padded with zero: 255, 128, 0 becomes #FF8000.
std::string colour_hex(const session::Colour& c) { return fmt::format("#{:02X}{:02X}{:02X}", c.red, c.green, c.blue); }

}  // namespace commands
