/*
 * Answers the editor page's calls: they hand a captured or opened picture to the page, then take
 * the edited PNG back as a raw body to save, copy, pin, drag or read text from. A call with such a
 * body names its capture in the `x-capture-id` header and is refused unless `editor::states()`
 * still holds that capture. Slow work goes through `blocking`, while native dialogs and windows
 * are reached through the main thread. Results that arrive late are sorted out by numbers taken
 * beforehand: a clipboard generation for save and copy, a ticket for opening pictures, and a token
 * that ties a prepared drag to its start.
 */
#include "commands/editor_commands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <mutex>

#include "capture/output.hpp"
#include "capture/pins.hpp"
#include "capture/png_check.hpp"
#include "capture/preview.hpp"
#include "capture/resize.hpp"
#include "commands/capture_road.hpp"
#include "commands/upload_commands.hpp"
#include "diag/diag.hpp"
#include "editor/editor.hpp"
#include "editor/picture_header.hpp"
#include "editor/pictures.hpp"
#include "ocr/ocr.hpp"
#include "platform/decoders/decoders.hpp"
#include "platform/editor_window.hpp"
#include "platform/file_drag.hpp"
#include "settings/document.hpp"
#include "settings/store.hpp"
#include "util/main_thread.hpp"
#include "util/utf8.hpp"
#include "webshell/windows.hpp"

namespace commands {
namespace {

// The page's call rejects with a plain JSON string here, not with a record of `kind` and
// `message`.
Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

constexpr std::string_view NOT_LOADED = "that capture is not loaded in the editor";
constexpr std::string_view MISSING_ID = "missing capture id";
constexpr std::string_view NOT_WAITING = "that picture is not waiting for the editor any more";
// `editor_copy` gives this text in two cases: a newer image reached the clipboard first, or the
// editor no longer holds the capture the copy was made from.
constexpr std::string_view NEWER_ON_CLIPBOARD =
    "A newer capture is on the clipboard now. Press Copy again to replace it.";

// Copies the body, because the call is const and the handlers move their copy into a worker. An
// empty body still counts as a body here and is left for the PNG check or the decoder to judge.
std::expected<std::string, std::string> raw_body(const Call& call) {
  if (call.raw == nullptr) return std::unexpected(std::string("expected a raw PNG body"));
  return call.raw->bytes;
}

// A header value usable as text: visible ASCII and tabs only.
std::optional<std::string> text_header(const Call& call, std::string_view name) {
  if (call.raw == nullptr) return std::nullopt;
  auto value = call.raw->header(name);
  if (!value) return std::nullopt;
  // One character outside the range drops the whole value; nothing is stripped or replaced.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  return value;
}

// The decoded picture with its capture checked, for the commands that take the loaded capture's
// display; the two request checks come first, then decoding on the blocking pool.
struct Request {
  capture::DisplayInfo display;
  std::string body;
  // Kept for the end of `editor_save`, which needs the id again to release an upload held for this
  // capture.
  std::uint64_t capture_id = 0;
};
// The order of the checks decides which text the page sees: a missing id first, then a capture
// that is not loaded, then a missing body.
std::expected<Request, std::string> checked(const Call& call) {
  auto display = editor_display(header_capture_id(call.raw));
  if (!display) return std::unexpected(display.error());
  auto body = raw_body(call);
  if (!body) return std::unexpected(body.error());
  // The id can be read without a test, since `editor_display` has already refused a call without
  // one and the headers have not changed since.
  return Request{*display, std::move(*body), *header_capture_id(call.raw)};
}

// A picture request's PNG file, checked, as it goes to a file or the clipboard: the file again
// with the display's density, or no bytes when its pixels must be decoded first (a form we do
// not keep as it is, or a file saved in another form or size). A body of strips is replaced by
// the one file they make.
struct EditedFile {
  // Empty means that the caller must decode the body instead. The width and height below are
  // filled in either way.
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// `body` is both input and output: after a call with strips it holds the joined file, so a later
// `decode_png` on the same string sees the whole picture and not just its first strip.
std::expected<EditedFile, std::string> edited_file(std::string& body, const capture::DisplayInfo& display,
                                                   const std::optional<output::SaveSettings>& saved_as) {
  // A view into `body`, so it must not be used once `body` is assigned anew below.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // Without save settings the picture goes only to the clipboard, so no chosen file form can stand
  // against keeping the PNG.
  const bool as_it_is = !saved_as || output::saves_as_png(display, *saved_as);
  // A picture sent in strips, PNG files one after another, is joined into one file first; its
  // pixels are decoded from that file where they are needed.
  if (const auto strips = png::files(bytes); strips.size() > 1) {
    // The same decoding limit holds for the joined picture as for a single file, so cutting a
    // picture into strips does not get it past the limit.
    auto joined = png::join(strips, capture::pixels_per_metre(display.scale), pictures::MAX_DECODE_BYTES);
    if (!joined) return std::unexpected("could not decode edited image: " + joined.error());
    EditedFile out{{}, joined->width, joined->height};
    // Replaced only after the join is done, because `bytes` points into the old content. It is
    // copied, not moved, since the same bytes may also go out as `png` on the next line.
    body.assign(joined->png.begin(), joined->png.end());
    if (as_it_is) out.png = std::move(joined->png);
    return out;
  }
  auto checked = png::check(bytes, pictures::MAX_DECODE_BYTES);
  if (!checked) return std::unexpected("could not decode edited image: " + checked.error());
  EditedFile out{{}, checked->width, checked->height};
  // A PNG that is not `plain`, or one whose file must take another form, leaves `png` empty but
  // still reports its size.
  if (checked->plain && as_it_is) out.png = png::with_density(bytes, capture::pixels_per_metre(display.scale));
  return out;
}

// Unwraps the two layers that `blocking` returns: the outer error means the worker did not
// complete, the inner one is the work's own refusal. Work with nothing to tell returns
// `std::monostate`, which the page receives as null.
template <class T>
Outcome answer(std::expected<std::expected<T, std::string>, std::string> worked) {
  if (!worked) return refuse(worked.error());
  if (!*worked) return refuse(worked->error());
  if constexpr (std::is_same_v<T, std::monostate>) {
    return Answer(nullptr);
  } else {
    return Answer(std::move(**worked));
  }
}

// The settings are loaded on each call, so a page that asks again sees changes made since.
// `latest` is the newest capture's id, which differs from `r.id` when the editor stays on an older
// capture.
nlohmann::ordered_json info_of(const preview::CaptureRecord& r, std::uint64_t latest) {
  const auto s = settings::load();
  nlohmann::ordered_json j;
  j["width"] = r.frame.width;
  j["height"] = r.frame.height;
  j["scale"] = r.frame.display.scale;
  // Null for a capture without a file. A path need not be valid UTF-8, which JSON text requires,
  // hence the lossy conversion.
  j["path"] = r.path ? nlohmann::ordered_json(utf8::lossy(r.path->native())) : nlohmann::ordered_json(nullptr);
  j["can_upload"] = can_upload();
  j["capture_id"] = r.id;
  // Written out and parsed again to turn it into an `ordered_json` value.
  j["origin"] = nlohmann::ordered_json::parse(preview::origin_to_json(r.origin).dump());
  j["latest_capture_id"] = latest;
  // A stored width outside the range is pulled to its nearest end: 1 becomes 2 and 40 becomes 24.
  j["stroke_width"] = std::clamp<unsigned>(s.image.default_stroke_width, 2, 24);
  j["recent_inks"] = s.image.inks();
  j["cover_style"] = settings::value_name(s.image.cover_style);
  j["private_on_open"] = s.image.private_on_open;
  return j;
}

// The prepared drag out of the editor.
struct EditorDrag {
  // Guards the three fields below, which change together: `editor_drag_prepare` fills them and
  // `editor_drag_start` empties them, possibly on different threads.
  std::mutex mutex;
  // None when nothing is prepared or the prepared picture was already taken. There is one slot, so
  // a later prepare replaces an earlier one and makes its token stale.
  std::optional<std::uint64_t> token;
  std::filesystem::path path;
  capture::Frame image;
};
// Built on first use; the language makes that first construction safe between threads.
EditorDrag& the_drag() {
  static EditorDrag drag;
  return drag;
}
std::atomic<std::uint64_t> NEXT_DRAG{1};

}  // namespace

// Parses by hand so that a bad value gives none instead of an exception. "12" and "+12" both give
// 12, while "", "+", "-1" and "12a" give none.
std::optional<std::uint64_t> header_capture_id(const RawBody* raw) {
  if (raw == nullptr) return std::nullopt;
  auto value = raw->header("x-capture-id");
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, the digit 5 gives exactly the largest 64-bit value and passes; for the
    // digit 6 the bound drops to 1844674407370955160, so the number is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Also serves as the test that a capture is still loaded: `editor_copy` calls it once before the
// work and again after decoding. The display is returned by value, so the caller need not hold the
// record.
std::expected<capture::DisplayInfo, std::string> editor_display(std::optional<std::uint64_t> capture_id) {
  if (!capture_id) return std::unexpected(std::string(MISSING_ID));
  auto record = editor::states().capture.matching(*capture_id);
  if (!record) return std::unexpected(std::string(NOT_LOADED));
  return record->frame.display;
}

std::expected<capture::Frame, std::string> decode_png(const std::string& bytes, const capture::DisplayInfo& display) {
  auto decoded = platform::decoders::png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                         pictures::MAX_DECODE_BYTES);
  if (!decoded) return std::unexpected("could not decode edited image: " + decoded.error());
  // The display comes from the caller and replaces whatever the decoder set, so the edited picture
  // carries its capture's scale and place.
  decoded->display = display;
  return std::move(*decoded);
}

// Makes the small picture shown under the pointer: at most 160 pixels wide, times the scale. At
// scale 2 a 3000x1500 frame has a limit of 320 and becomes 320x160. Only the width is limited, so
// a 100x5000 frame is returned unchanged.
std::expected<capture::Frame, std::string> drag_image(const capture::Frame& frame) {
  // Four bytes per pixel. The width is widened first, so that the product is not cut to 32 bits.
  if (frame.pixels.size() < std::size_t{frame.width} * frame.height * 4) {
    return std::unexpected(std::string("not tightly packed"));
  }
  // A scale below 1, including 0, counts as 1, so the limit is never under 160 for such a display.
  const double limit_f = std::max(frame.display.scale, 1.0) * 160.0;
  // Converting a double too large for the target type is undefined, so the limit is capped before
  // the cast.
  const std::uint32_t limit = limit_f >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(limit_f);
  // This also lets a frame of width 0 out before the division below.
  if (frame.width <= limit) return frame;
  // Multiplied in 64 bits, and kept at 1 or more: a 4000x5 frame with a limit of 160 would come to
  // 160 * 5 / 4000 = 0 rows.
  const auto height =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{limit} * frame.height / frame.width, 1));
  return resize::resize(frame, limit, height, resize::Filter::Triangle);
}

namespace editor_cmd {

// Chooses the capture the page is to edit. An id in the call must name a loaded capture; without
// one, unsaved edits keep the editor on its loaded capture, and otherwise the newest capture is
// taken.
Outcome editor_info(const Call& call) {
  auto current = preview::snapshot();
  if (!current) return refuse("no capture to edit");
  auto& s = editor::states();
  preview::Record chosen;
  if (auto id = call.args.opt_u64("captureId")) {
    chosen = s.capture.matching(*id);
    if (!chosen) return refuse(std::string(NOT_LOADED));
  } else if (s.dirty.load()) {
    chosen = s.capture.current();
    // The dirty flag may be set while no capture is held; the newest one then serves.
    if (!chosen) chosen = current;
  } else {
    chosen = current;
  }
  // Pinned before the answer goes out, because the page's next calls look the capture up by its id
  // in this same state.
  s.capture.pin(chosen);
  webshell::windows::emit_to("history", "history-changed", nullptr);
  return Answer(info_of(*chosen, current->id));
}

Outcome editor_pixels(const Call& call) {
  auto id = call.args.opt_u64("captureId");
  if (!id) return refuse(std::string(MISSING_ID));
  auto record = editor::states().capture.matching(*id);
  // The page has to have a loaded capture first, normally through `editor_info`, which also tells
  // it the width and height these bare bytes lack.
  if (!record) return refuse(std::string(NOT_LOADED));
  // A record is never changed once made: its frame goes out as it is, without a copy.
  return Answer::raw_held(record, record->frame.pixels);
}

Outcome editor_ahead(const Call&) {
  auto waiting = editor::states().ahead.waiting();
  // Null is the ordinary answer when no picture waits, not a failure. Otherwise the token names
  // the picture for `editor_ahead_pixels` and `editor_ahead_is`.
  if (!waiting) return Answer(nullptr);
  return Answer(nlohmann::json{
      {"token", waiting->token}, {"width", waiting->picture->width}, {"height", waiting->picture->height}});
}

Outcome editor_ahead_pixels(const Call& call) {
  auto picture = editor::states().ahead.matching(call.args.u64("token"));
  if (!picture) return refuse(std::string(NOT_WAITING));
  // The picture itself is the answer's owner, so clearing the waiting picture in `editor_showing`
  // does not free pixels that are still being sent.
  return Answer::raw_held(picture, picture->pixels);
}

Outcome editor_ahead_is(const Call& call) {
  auto picture = editor::states().ahead.matching(call.args.u64("token"));
  auto record = editor::states().capture.matching(call.args.u64("captureId"));
  // Compares addresses, not pixels: true only if the capture's record holds the very frame that
  // was handed ahead. A stale token or an unloaded capture gives false instead of a refusal.
  return Answer(picture != nullptr && record != nullptr && &record->frame == picture.get());
}

Outcome editor_take(const Call& call) {
  auto taken = editor::take(call.args.opt_u64("captureId"));
  if (!taken) return refuse(taken.error());
  return Answer(*taken);
}

Outcome editor_showing(const Call& call) {
  editor::states().showing.exchange(call.args.u64("captureId"));
  // The page holds the picture it shows: one handed ahead is no longer waited for.
  editor::states().ahead.clear();
  return Answer(nullptr);
}

Outcome editor_asking(const Call& call) {
  editor::states().asking.exchange(call.args.boolean("asking"));
  return Answer(nullptr);
}

Outcome editor_set_dirty(const Call& call) {
  // While this is set, an `editor_info` call without an id stays on the loaded capture instead of
  // moving to the newest.
  editor::states().dirty.store(call.args.boolean("dirty"));
  return Answer(nullptr);
}

Outcome editor_close(const Call&) { return Answer(editor::close()); }

Outcome editor_save(const Call& call) {
  auto request = checked(call);
  if (!request) return refuse(request.error());
  // A capture that reaches the clipboard while this one is saved keeps its place there.
  const auto generation = output::clipboard_generation();
  auto worked =
      blocking([request = std::move(*request), generation]() mutable -> std::expected<nlohmann::json, std::string> {
        // Loaded once for the file, so that the choice to keep the PNG and the write to disk
        // follow the same settings.
        const auto settings = output::load_save_settings();
        // The page's PNG file is saved and copied as it came, given the capture's density, when
        // the file is to be that PNG; otherwise its pixels are decoded and saved as any capture.
        auto edited = edited_file(request.body, request.display, settings);
        if (!edited) return std::unexpected(edited.error());
        // Filled at most once, either by the branch that decodes before saving or later by
        // `pixels`.
        std::optional<capture::Frame> frame;
        std::uint32_t width = edited->width, height = edited->height;
        std::expected<std::filesystem::path, output::Error> path;
        if (!edited->png.empty()) {
          path = output::png_to_disk(width, height, settings, edited->png);
        } else {
          auto decoded = decode_png(request.body, request.display);
          if (!decoded) return std::unexpected(decoded.error());
          frame = std::move(*decoded);
          std::tie(width, height) = std::pair(frame->width, frame->height);
          // A failed encoding is not fatal here: `png` stays empty, the file is written from the
          // frame, and the clipboard takes the frame too.
          if (auto png = capture::to_png(*frame)) edited->png = std::move(*png);
          path = output::to_disk(*frame, settings, edited->png.empty() ? nullptr : &edited->png);
        }
        if (!path) {
          diag::log("editor save failed: " + path.error().chain());
          return std::unexpected("could not save: " + path.error().chain());
        }
        // The pixels, decoded once where something needs them.
        auto pixels = [&]() -> std::expected<capture::Frame, std::string> {
          // Reads `request.body`, not `edited->png`, so it still works after the PNG has been
          // moved to the clipboard call. It returns a copy, as both the clipboard and the upload
          // may ask.
          if (!frame) {
            auto decoded = decode_png(request.body, request.display);
            if (!decoded) return std::unexpected(decoded.error());
            frame = std::move(*decoded);
          }
          return *frame;
        };
        bool copied = false;
        std::optional<std::string> warning;
        // An empty `png` means the decoding branch ran, so `frame` is set and can be read
        // directly.
        auto written = edited->png.empty() ? output::to_clipboard_unless_newer(*frame, generation)
                                           : output::png_to_clipboard_unless_newer(std::move(edited->png), pixels, generation);
        if (!written) {
          // The file is already on disk, so a clipboard failure is told as a warning within a
          // successful answer.
          warning = "Saved, but the clipboard failed";
        } else if (*written == output::Written::Skipped) {
          // Neither an error nor a warning: the page just sees `copied` as false.
          diag::log("edited save not copied: a newer image reached the clipboard first");
        } else {
          copied = true;
        }
        const auto text = utf8::lossy(path->native());
        diag::log(fmt::format("edited {}x{} saved to {}", width, height, text));
        // A capture whose automatic upload waited for this Save uploads its edited picture now.
        bool uploading = false;
        // The hold is released first and whatever the setting says; with the two tests swapped, a
        // capture would stay held when automatic upload is off.
        if (release_held_upload(request.capture_id) && settings::load().storage.auto_upload) {
          if (auto picture = pixels()) {
            // The generation is read again here, after this save's own copy, instead of reusing
            // the one taken at the start.
            start_edited_auto_upload(std::move(*picture), *path, output::clipboard_generation());
            uploading = true;
          } else {
            diag::log("edited upload not started: " + picture.error());
          }
        }
        return nlohmann::json::parse(to_json(CaptureResult{width, height, text, copied, warning, uploading}).dump());
      });
  // Tested before `worked` is moved away. History is told only when both the worker and the save
  // succeeded.
  if (worked && *worked) webshell::windows::emit_to("history", "history-changed", nullptr);
  return answer(std::move(worked));
}

Outcome editor_copy(const Call& call) {
  const auto capture_id = header_capture_id(call.raw);
  if (auto display = editor_display(capture_id); !display) return refuse(display.error());
  // Taken before the slow work, so that an image copied by anything else while this one is decoded
  // counts as newer.
  const auto generation = output::clipboard_generation();
  auto body = raw_body(call);
  if (!body) return refuse(body.error());
  auto worked = blocking([body = std::move(*body), generation, capture_id]() mutable -> std::expected<std::monostate, std::string> {
    // Copied with the density of scale 1.
    const capture::DisplayInfo display{0, 0, 0, 0, 0, 0, false};
    // No save settings, since no file is written: whether the PNG can go out undecoded depends on
    // the PNG alone.
    auto edited = edited_file(body, display, std::nullopt);
    if (!edited) return std::unexpected(edited.error());
    std::optional<capture::Frame> frame;
    if (edited->png.empty()) {
      auto decoded = decode_png(body, display);
      if (!decoded) return std::unexpected(decoded.error());
      frame = std::move(*decoded);
      // The log line below reports the size that was really decoded.
      edited->width = frame->width;
      edited->height = frame->height;
    }
    // Decoding takes time, and the editor may have moved to another capture meanwhile. Asked again
    // just before the write, so that a picture from the earlier capture is not put on the
    // clipboard.
    if (!editor_display(capture_id)) {
      diag::log("edited copy dropped: the editor holds another capture now");
      return std::unexpected(std::string(NEWER_ON_CLIPBOARD));
    }
    // `frame` is set exactly when `png` was empty, so one of the two forms is at hand. The second
    // form decodes the body only if the clipboard call asks for pixels.
    auto written = frame ? output::to_clipboard_unless_newer(*frame, generation)
                         : output::png_to_clipboard_unless_newer(
                               std::move(edited->png), [&] { return decode_png(body, display); }, generation);
    if (!written) return std::unexpected(written.error());
    if (*written == output::Written::Skipped) {
      diag::log("edited copy dropped: a newer image reached the clipboard first");
      // A skipped copy is a refusal here, unlike in `editor_save`, because the copy was all the
      // page asked for.
      return std::unexpected(std::string(NEWER_ON_CLIPBOARD));
    }
    diag::log(fmt::format("edited {}x{} copied", edited->width, edited->height));
    return std::monostate{};
  });
  return answer(std::move(worked));
}

Outcome editor_pin(const Call& call) {
  auto id = header_capture_id(call.raw);
  if (!id) return refuse(std::string(MISSING_ID));
  // The whole record is kept, not just its display, because the pin also needs its origin after
  // the decoding.
  auto record = editor::states().capture.matching(*id);
  if (!record) return refuse(std::string(NOT_LOADED));
  auto body = raw_body(call);
  if (!body) return refuse(body.error());
  auto decoded = blocking(
      [body = std::move(*body), display = record->frame.display] { return decode_png(body, display); });
  if (!decoded) return refuse(decoded.error());
  if (!*decoded) return refuse(decoded->error());
  // The edited picture is pinned where the editor is, as a record of its own: no file, not the
  // current capture, the loaded capture's origin.
  auto frame = std::make_shared<capture::Frame>(std::move(**decoded));
  auto opened = open_window_from_a_page(
      [frame, origin = record->origin]() -> std::expected<void, std::string> {
        // Asked inside the opener, which runs on the main thread, so the pin goes where the
        // editor's picture is at that moment and not where it was before decoding.
        const auto bounds = editor::picture_bounds();
        frame->display.x = bounds.x;
        frame->display.y = bounds.y;
        frame->display.w = bounds.width;
        frame->display.h = bounds.height;
        return pin::open(preview::record(*frame, std::nullopt, false, std::nullopt, origin));
      },
      "the pin");
  if (!opened) return refuse(opened.error());
  return Answer(nullptr);
}

// Does the slow half of a drag, decoding and writing the file, ahead of time, so that
// `editor_drag_start` has only to take the result and start the native drag.
Outcome editor_drag_prepare(const Call& call) {
  auto request = checked(call);
  if (!request) return refuse(request.error());
  using Prepared = std::pair<std::filesystem::path, capture::Frame>;
  auto worked = blocking([request = std::move(*request)]() mutable -> std::expected<Prepared, std::string> {
    auto frame = decode_png(request.body, request.display);
    if (!frame) return std::unexpected(frame.error());
    auto path = output::drag_file(*frame);
    if (!path) {
      diag::log("editor drag: no file: " + path.error());
      return std::unexpected("could not make the file: " + path.error());
    }
    // Only the drag image is shrunk; the file above is made from the full picture.
    auto image = drag_image(*frame);
    if (!image) return std::unexpected("could not draw the drag image: " + image.error());
    return Prepared{std::move(*path), std::move(*image)};
  });
  if (!worked) return refuse(worked.error());
  if (!*worked) return refuse(worked->error());
  auto& drag = the_drag();
  // When two prepares overlap, each gets its own token and the one that stores last wins; the
  // other's token is refused at the start.
  const auto token = NEXT_DRAG.fetch_add(1);
  {
    std::lock_guard lock(drag.mutex);
    drag.token = token;
    drag.path = std::move((*worked)->first);
    drag.image = std::move((*worked)->second);
  }
  return Answer(token);
}

Outcome editor_drag_start(const Call& call) {
  const auto token = call.args.u64("token");
  std::filesystem::path path;
  capture::Frame image;
  {
    auto& drag = the_drag();
    std::lock_guard lock(drag.mutex);
    // Refuses a token that was replaced by a later prepare, and one that was already used.
    if (!drag.token || *drag.token != token) return refuse("the picture is no longer ready to drag");
    // Each prepared picture serves one start. If the native drag then fails, the page has to
    // prepare again.
    drag.token.reset();
    // Moved out under the lock, which is released before the window is looked up and the drag
    // begins, so a new prepare need not wait for them.
    path = std::move(drag.path);
    image = std::move(drag.image);
  }
  auto native = platform::native_window(call.caller.label);
  if (!native) return refuse("could not start the drag: " + native.error());
  platform::DragIcon icon{image.width, image.height, std::move(image.pixels)};
  // The callback captures nothing, so it may run after this handler has returned.
  auto started = platform::start_file_drag(*native, path, icon, [](platform::DragEnd end) {
    diag::log(fmt::format("drag out of the editor: {}", platform::drag_end_name(end)));
    webshell::windows::emit_to(editor::LABEL, "editor-drag-ended", nullptr);
  });
  if (!started) return refuse("could not start the drag: " + started.error());
  return Answer(nullptr);
}

Outcome editor_find_private(const Call& call) {
  if (auto display = editor_display(header_capture_id(call.raw)); !display) return refuse(display.error());
  auto body = raw_body(call);
  if (!body) return refuse(body.error());
  auto words_for = call.raw->header("x-words-for");
  // Affects only the log lines; a missing header or another value counts as private details.
  const std::string purpose = words_for && *words_for == "highlight" ? "highlight" : "private details";
  auto worked = blocking([body = std::move(*body), purpose]() -> std::expected<nlohmann::json, std::string> {
    auto frame = decode_png(body, capture::DisplayInfo{0, 0, 0, 0, 0, 0, false});
    if (!frame) return std::unexpected(frame.error());
    // Raised while the reader works and lowered below for success and failure alike. A return
    // placed between the two would leave the count too high.
    ocr::ASKED.fetch_add(1);
    // Starts as an empty list, so a picture with no area, or with fewer bytes than its size needs,
    // answers with no words instead of an error.
    std::expected<std::vector<ocr::Word>, ocr::OcrError> words = std::vector<ocr::Word>{};
    if (frame->width > 0 && frame->height > 0 &&
        frame->pixels.size() >= std::size_t{frame->width} * frame->height * 4) {
      auto reader = ocr::recognizer();
      if (!reader) {
        words = std::unexpected(ocr::OcrError{ocr::NoReader{}});
      } else {
        words = reader->words(ocr::Picture{frame->width, frame->height, frame->pixels});
      }
    }
    ocr::ASKED.fetch_sub(1);
    if (!words) {
      diag::log(fmt::format("{}: {}", purpose, ocr::error_text(words.error())));
      // The page gets one fixed sentence; the actual cause goes to the log.
      return std::unexpected(std::string("The text reader stopped before it finished."));
    }
    diag::log(fmt::format("{}: read {} words in {}x{}", purpose, words->size(), frame->width, frame->height));
    nlohmann::ordered_json j;
    j["answer"] = "words";
    j["words"] = nlohmann::ordered_json::array();
    for (const auto& w : *words) j["words"].push_back(ocr::to_json(w));
    return nlohmann::json::parse(j.dump());
  });
  return answer(std::move(worked));
}

Outcome editor_copy_text(const Call& call) {
  if (auto display = editor_display(header_capture_id(call.raw)); !display) return refuse(display.error());
  auto body = raw_body(call);
  if (!body) return refuse(body.error());
  std::vector<ocr::Covered> covered;
  if (auto text = text_header(call, "x-redacted")) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_array()) {
      for (const auto& item : parsed) {
        auto c = ocr::covered_from_json(item);
        if (!c) {
          covered.clear();
          break;
        }
        covered.push_back(*c);
      }
    }
  }
  auto worked = blocking([body = std::move(*body), covered]() -> std::expected<ocr::Read, std::string> {
    auto frame = decode_png(body, capture::DisplayInfo{0, 0, 0, 0, 0, 0, false});
    if (!frame) return std::unexpected(frame.error());
    auto read = ocr::recognize(ocr::Picture{frame->width, frame->height, frame->pixels}, covered);
    if (!read) return std::unexpected("reading the text failed: " + ocr::error_text(read.error()));
    return *read;
  });
  if (!worked) return refuse(worked.error());
  if (!*worked) return refuse(worked->error());
  const auto& read = **worked;
  nlohmann::ordered_json j;
  // Finding no text is a success with zero counts, and the clipboard keeps what it had.
  if (read.text.empty()) {
    diag::log("editor text: none found");
    j["lines"] = 0;
    j["chars"] = 0;
    return Answer(std::move(j));
  }
  if (auto written = output::text_to_clipboard(read.text); !written) {
    diag::log("editor text: clipboard failed: " + written.error());
    return refuse("the clipboard refused it");
  }
  diag::log(fmt::format("editor text: copied {} lines, {} characters", read.lines, read.characters));
  j["lines"] = read.lines;
  j["chars"] = read.characters;
  return Answer(std::move(j));
}

Outcome editor_note_ink(const Call& call) {
  const auto code = call.args.string("code");
  // Checked before any settings are touched, so a bad code cannot reach the stored list.
  if (!settings::ink_code(code)) return refuse("not a colour code");
  auto worked = blocking([code]() -> std::expected<nlohmann::json, std::string> {
    if (settings::unreadable_file()) {
      // The user's unreadable file is never replaced; the list is built on the defaults.
      settings::Settings defaults;
      defaults.image.note_ink(code);
      return nlohmann::json(defaults.image.inks());
    }
    // Filled inside the change itself, so the page gets the list as it stood in the saved
    // settings, without a second load that might show someone else's change.
    std::vector<std::string> inks;
    auto saved = settings::modify([&](settings::Settings& s) -> std::expected<settings::Outcome, std::string> {
      s.image.note_ink(code);
      inks = s.image.inks();
      return settings::Outcome::Write;
    });
    if (!saved) return std::unexpected("could not save settings: " + saved.error());
    return nlohmann::json(inks);
  });
  return answer(std::move(worked));
}

Outcome editor_note_cover(const Call& call) {
  auto style = settings::read_cover_style(call.args.json("style"));
  // The schema cannot check the style's value, so the handler reads it and reports a bad one in
  // the same words as a failed schema check.
  if (!style) return refuse(invalid_args("style", "editor_note_cover", style.error()));
  auto worked = blocking([style = *style]() -> std::expected<std::monostate, std::string> {
    // The unreadable file is left alone here as well; the page gets a success although the style
    // was not stored.
    if (settings::unreadable_file()) return std::monostate{};
    auto saved = settings::modify([&](settings::Settings& s) -> std::expected<settings::Outcome, std::string> {
      // Choosing the current style again asks for no write.
      if (s.image.cover_style == style) return settings::Outcome::Keep;
      s.image.cover_style = style;
      return settings::Outcome::Write;
    });
    if (!saved) return std::unexpected("could not save settings: " + saved.error());
    return std::monostate{};
  });
  return answer(std::move(worked));
}

namespace {
// Reads a picture file on the blocking pool and shows it in the editor, unless a newer request
// to open a picture was made since the ticket was taken.
Outcome open_file(std::uint64_t ticket, const std::filesystem::path& path) {
  // A failure to open is told in two layers, as with `answer`: first the worker's error, then the
  // reader's own text.
  auto picture = blocking([path] { return pictures::read(path); });
  if (!picture) return refuse(picture.error());
  if (!*picture) return refuse(picture->error().text());
  auto opened = editor::open_picture(ticket, editor::Source{editor::Source::Kind::File, pictures::name_of(path)},
                                     std::move(**picture));
  if (!opened) return refuse(opened.error());
  return Answer(true);
}
}  // namespace

Outcome editor_paste(const Call&) {
  // Taken before the clipboard is read, so requests rank by when they were made, not by how fast
  // their pictures load.
  const auto ticket = editor::take_ticket();
  auto files = main_thread::call([] { return platform::clipboard_files(); });
  if (!files) return refuse(files.error());
  // Copied files come before picture data, and only the first of several is opened.
  if (!files->empty()) {
    return open_file(ticket, files->front());
  }
  auto png = main_thread::call([] { return platform::clipboard_png(); });
  // False tells the page there was nothing to paste, which is not an error.
  if (!png || !*png) return Answer(false);
  // The picture's size is checked from its header before it is decoded.
  auto header = pictures::read_header(**png);
  // Multiplied in 64 bits, since 70000 x 70000 is already beyond 32. A header that cannot be read
  // is not refused here; the decoder and its own limit then decide.
  if (header && std::uint64_t{header->width} * header->height > pictures::MAX_PIXELS) {
    return refuse("The picture on the clipboard is too big to open. The most is 50 megapixels.");
  }
  auto decoded =
      blocking([bytes = std::move(**png)] { return platform::decoders::png(bytes, pictures::MAX_DECODE_BYTES); });
  if (!decoded || !*decoded) return Answer(false);
  capture::Frame frame = std::move(**decoded);
  frame.display = capture::DisplayInfo{0, 0, 0, 0, 1.0, 0, false};
  auto opened = editor::open_picture(ticket, editor::Source{editor::Source::Kind::Paste, {}}, std::move(frame));
  if (!opened) return refuse(opened.error());
  return Answer(true);
}

Outcome editor_open_file(const Call& call) {
  // Taken before the dialog opens: if another picture is requested while the user is choosing,
  // that newer request wins.
  const auto ticket = editor::take_ticket();
  // Shared so that both the posted task and the dialog's callback can hold it; a promise cannot be
  // copied, and the callback may run after the task has ended.
  auto promise = std::make_shared<std::promise<platform::Chosen>>();
  auto future = promise->get_future();
  std::optional<std::filesystem::path> start;
  // A missing capture folder only means the dialog gets no starting place.
  if (auto dir = output::capture_dir()) start = *dir;
  const std::string label = call.caller.label;
  bool posted = main_thread::post([promise = std::move(promise), start, label] {
    auto parent = platform::native_window(label);
    // Without a native window for the caller, the dialog still opens, with an empty parent.
    platform::choose_picture(parent ? *parent : platform::NativeWindow{}, "Pictures",
                             {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"}, start,
                             [promise](platform::Chosen chosen) { promise->set_value(std::move(chosen)); });
  });
  // Must come before the wait: a task that was never posted would never set the promise.
  if (!posted) return refuse("could not reach the main thread: the main loop has ended");
  // The user may take minutes, so the wait happens on the blocking pool. Capturing `future` by
  // reference works because `blocking` does not return until the worker is done with it.
  auto chosen = blocking([&future] { return future.get(); });
  if (!chosen) return refuse(chosen.error());
  if (!*chosen) return refuse(chosen->error());
  // The layers are the worker's error, the dialog's error, and then an empty choice when the user
  // picked nothing, which answers false.
  if (!**chosen) return Answer(false);
  return open_file(ticket, ***chosen);
}

}  // namespace editor_cmd
}  // namespace commands
