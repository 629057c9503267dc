/*
 * Turns the history page's requests into library, clipboard, desktop and editor calls, and answers
 * with JSON, PNG bytes, nothing or an error text. Work handed to blocking comes back as a result
 * inside a result: the outer error belongs to the run, the inner one to the work, and both are
 * checked before the value is used. Opening a capture crosses threads: it is decoded in a blocking
 * run and published on the main thread, and the ticket in the shared history::LatestOnly makes an
 * older open give way to a newer one.
 */
#include "commands/history_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <variant>

#include "capture/card.hpp"
#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "editor/editor.hpp"
#include "library/library.hpp"
#include "library/links.hpp"
#include "library/paths.hpp"
#include "library/picture.hpp"
#include "library/thumbnails.hpp"
#include "platform/file_drag.hpp"
#include "platform/opener.hpp"
#include "platform/tesseract/reader.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "video/poster.hpp"
#include "webshell/windows.hpp"

namespace commands::history_page {
namespace fs = std::filesystem;

namespace {

Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }

std::optional<fs::path> captures() { return history::root(); }

// Adapts a video still to a capture::Frame, in the form history::thumbnail takes as its callback.
// Size and pixels are set here; the frame's display keeps its default values.
std::expected<capture::Frame, std::string> poster_frame(const fs::path& video, std::uint32_t edge) {
  auto still = poster::frame(video, edge);
  if (!still) return std::unexpected(still.error());
  capture::Frame frame;
  frame.width = still->width;
  frame.height = still->height;
  frame.pixels = std::move(still->pixels);
  return frame;
}

// Unwraps both layers of a picture result. The bytes go out raw as image/png, not inside JSON, so
// the page gets them without any text encoding.
Outcome png_answer(std::expected<std::expected<history::Png, std::string>, std::string> made) {
  if (!made) return fail(made.error());
  if (!*made) return fail(made->error());
  auto& png = **made;
  return Answer::raw(std::string(png.begin(), png.end()), "image/png");
}

// The same unwrapping for work that yields no value: success becomes an empty answer.
Outcome done(std::expected<std::expected<void, std::string>, std::string> result) {
  if (!result) return fail(result.error());
  if (!*result) return fail(result->error());
  return {};
}

// A picture opened from a file belongs to the primary display (its position and size in points);
// its scale stays the picture's own density. Without a primary display it keeps its own size.
void place_on_primary(capture::Frame& frame) {
  auto world = capture_world();
  // Without a screen back end, or when the displays can't be listed, the frame keeps the display
  // it was decoded with, and the open still goes on.
  if (!world.screen) return;
  auto displays = world.screen->displays();
  if (!displays) return;
  for (const auto& d : *displays) {
    if (!d.primary) continue;
    frame.display.x = d.x;
    frame.display.y = d.y;
    frame.display.w = d.w;
    frame.display.h = d.h;
    return;
  }
}

// What the main thread tells the waiting worker of an open: superseded, a capture id, an error.
struct Superseded {};
using OpenOutcome = std::variant<Superseded, std::uint64_t, std::string>;

// Runs on the main thread. The lock is held from the ticket check until the editor has been
// opened, so no other holder of this mutex can come in between. With ticket 4 and a counter
// already at 5, the numbers differ and the picture is dropped before anything is published or
// closed.
OpenOutcome publish_if_latest(history::LatestOnly& latest, std::uint64_t ticket, capture::Frame frame,
                              const std::string& path) {
  std::lock_guard lock(latest.mutex);
  if (latest.counter != ticket) return Superseded{};
  auto record = preview::record(frame, fs::path(path), false, std::nullopt, preview::FromCapture{});
  auto id = preview::publish(record);
  auto world = capture_world();
  // close_card is an optional hook; when it isn't set, the preview is closed directly.
  if (world.close_card) {
    world.close_card();
  } else {
    preview::close();
  }
  // The capture is published by now, so an editor that fails to open returns its error while the
  // new capture stays the published one.
  if (auto opened = editor::open(editor::Source{editor::Source::Kind::History, {}}); !opened) return opened.error();
  return id;
}

}  // namespace

Outcome history_items(const Call&) {
  auto listed = blocking([] { return history::items(); });
  if (!listed) return fail(listed.error());
  if (!*listed) return fail(listed->error());
  return Answer(std::move(**listed));
}

// Lists the library anew for each request and matches the asked paths against that listing, using
// the Sizes object kept in the registry between calls. The answer is an object keyed by path, so a
// path asked twice still gives one entry, and when nothing matches the page gets an empty object.
// A listing that fails fails the whole request.
Outcome history_sizes(const Call& call) {
  auto paths = call.args.strings("paths");
  auto sized = blocking([paths]() -> std::expected<nlohmann::ordered_json, std::string> {
    auto listed = history::listing();
    if (!listed) return std::unexpected(listed.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [path, size] : history::sizes_of(registry::get<history::Sizes>(), *listed, paths)) {
      out[path] = history::to_json(size);
    }
    return out;
  });
  if (!sized) return fail(sized.error());
  if (!*sized) return fail(sized->error());
  return Answer(std::move(**sized));
}

Outcome history_thumbnail(const Call& call) {
  auto path = call.args.string("path");
  // history_drag uses the same Thumbnails object from the registry, so the tile and the picture
  // under the pointer come from one place.
  return png_answer(blocking(
      [path] { return history::thumbnail(registry::get<history::Thumbnails>(), captures(), path, poster_frame); }));
}

Outcome history_preview(const Call& call) {
  auto path = call.args.string("path");
  return png_answer(blocking([path] { return history::preview(captures(), path); }));
}

Outcome history_open(const Call& call) {
  auto& latest = registry::get<history::LatestOnly>();
  // Taken before decoding, so the order of the requests decides which one wins, not the decoding
  // time. If a large picture is opened and then a small one, the small one may be published first;
  // the large one then finds a newer ticket and steps aside.
  const auto ticket = latest.take();
  auto path = call.args.string("path");
  auto decoded = blocking([path] {
    auto opened = history::decode_for_open(captures(), path);
    if (opened) place_on_primary(opened->first);
    return opened;
  });
  if (!decoded) return fail(decoded.error());
  if (!*decoded) return fail(decoded->error());
  // A lambda that captured a std::promise itself could not be copied; behind shared pointers the
  // promise and the picture leave the task copyable.
  auto promise = std::make_shared<std::promise<OpenOutcome>>();
  auto future = promise->get_future();
  auto picture = std::make_shared<std::pair<capture::Frame, std::string>>(std::move(**decoded));
  // The promise is moved into the task, so this function keeps no reference to it: if the task is
  // destroyed without running, the promise goes with it and the wait below ends. latest is held by
  // reference and must outlive the task.
  bool posted = main_thread::post([promise = std::move(promise), picture, ticket, &latest] {
    promise->set_value(publish_if_latest(latest, ticket, std::move(picture->first), picture->second));
  });
  if (!posted) return fail("could not reach the main thread: the main loop has ended");
  auto outcome = blocking([&future]() -> std::optional<OpenOutcome> {
    try {
      // A promise destroyed without a value makes get throw. The empty optional turns that into an
      // error text for the page, so no exception leaves the handler.
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  });
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return fail("the editor didn't open");
  if (auto* id = std::get_if<std::uint64_t>(&**outcome)) {
    diag::log(fmt::format("history: opened capture as {}", *id));
    return {};
  }
  // A superseded open matches neither alternative and ends as a plain success: a newer request has
  // taken over, so the page has no error to show.
  if (auto* error = std::get_if<std::string>(&**outcome)) return fail(*error);
  return {};
}

// Resolving, loading and writing to the clipboard happen in one blocking run; the first step that
// fails skips the rest and its own text reaches the page.
Outcome history_copy(const Call& call) {
  auto path = call.args.string("path");
  return done(blocking([path]() -> std::expected<void, std::string> {
    auto resolved = history::file(path);
    if (!resolved) return std::unexpected(resolved.error());
    auto frame = history::load(*resolved);
    if (!frame) return std::unexpected(frame.error());
    return output::to_clipboard(*frame);
  }));
}

Outcome history_copy_link(const Call& call) {
  auto resolved = history::file(call.args.string("path"));
  if (!resolved) return fail(resolved.error());
  auto file = links::file();
  // No links file and no entry for this capture both end as an empty link and give the same
  // message.
  auto link = file ? links::lookup(*file, *resolved) : std::nullopt;
  if (!link) return fail("That capture has no link.");
  // The clipboard's own error goes to the log, while the page gets a short fixed text.
  if (auto copied = output::text_to_clipboard(*link); !copied) {
    diag::log("the link did not reach the clipboard: " + copied.error());
    return fail("Couldn’t copy the link.");
  }
  return {};
}

Outcome history_reveal(const Call& call) {
  auto resolved = history::file(call.args.string("path"));
  if (!resolved) return fail(resolved.error());
  if (auto shown = platform::make_gio_opener()->reveal(*resolved); !shown) return fail(shown.error());
  return {};
}

Outcome history_play(const Call& call) {
  auto resolved = history::file(call.args.string("path"));
  if (!resolved) return fail(resolved.error());
  struct stat st {};
  // Checked before the opener is asked, so that a file that is gone gives the system's reason.
  if (::stat(resolved->c_str(), &st) != 0) return fail(std::string("could not read the file: ") + std::strerror(errno));
  if (auto opened = platform::make_gio_opener()->open_path(*resolved); !opened) return fail(opened.error());
  return {};
}

Outcome history_drag(const Call& call) {
  auto path = call.args.string("path");
  auto resolved = history::file(path);
  if (!resolved) return fail(resolved.error());
  // The thumbnail the page shows, else the capture itself, as the picture under the pointer.
  platform::DragIcon icon;
  auto png = history::thumbnail(registry::get<history::Thumbnails>(), captures(), path, poster_frame);
  auto decoded = png ? history::decode_png_bytes(*png) : std::unexpected(png.error());
  // The icon is chosen in steps: the thumbnail, then the whole capture shrunk to the thumbnail
  // box, then an empty icon. A missing picture never stops the drag itself.
  if (decoded) {
    icon = platform::DragIcon{decoded->width, decoded->height, std::move(decoded->rgba)};
  } else if (auto whole = history::load(*resolved)) {
    if (auto small = history::fit(*whole, history::THUMBNAIL_BOX)) {
      icon = platform::DragIcon{small->width, small->height, std::move(small->pixels)};
    }
  }
  auto native = platform::native_window(call.caller.label);
  if (!native) return fail("could not start the drag: " + native.error());
  // A file name on Linux can hold bytes that aren't UTF-8, so the log gets a converted copy. The
  // callback owns that copy because it can run after this handler has returned.
  std::string name = diag::lossy_utf8(resolved->filename().string());
  auto started = platform::start_file_drag(*native, *resolved, icon, [name](platform::DragEnd end) {
    diag::log(fmt::format("drag of {} from history: {}", name, platform::drag_end_name(end)));
    webshell::windows::emit_to(history::WINDOW_LABEL, "drag-ended", nullptr);
  });
  if (!started) return fail("could not start the drag: " + started.error());
  return {};
}

Outcome history_trash(const Call& call) {
  auto path = call.args.string("path");
  auto token = blocking([path] { return history::trash_capture(path); });
  if (!token) return fail(token.error());
  if (!*token) return fail(token->error());
  // This token is what history_untrash takes to put the capture back.
  return Answer(nlohmann::json(**token));
}

Outcome history_untrash(const Call& call) {
  auto token = call.args.string("token");
  return done(blocking([token] { return history::untrash_capture(token); }));
}

Outcome history_folder(const Call&) {
  auto folder = output::capture_dir();
  if (!folder) return fail(folder.error().chain());
  return Answer(nlohmann::json(history::folder_for_display(*folder, std::getenv("HOME"))));
}

Outcome open_captures_folder(const Call&) {
  auto folder = output::capture_dir();
  if (!folder) return fail(folder.error().chain());
  struct stat st {};
  if (::stat(folder->c_str(), &st) != 0) return fail(std::string("could not read the folder: ") + std::strerror(errno));
  if (auto opened = platform::make_gio_opener()->open_path(*folder); !opened) return fail(opened.error());
  return {};
}

// Never succeeds: it builds advice on what to install and returns it as the error text.
Outcome language_settings_open(const Call&) {
  // There is no language pane to open: text is read by Tesseract, and "no reader" means its
  // language data for the desktop's language is not installed.
  auto wanted = ocr::tesseract::wanted_languages();
  // The first wanted language alone is named, and English stands in when the list is empty.
  std::string code = wanted.empty() ? "eng" : wanted.front();
  std::string package = "tesseract-ocr-";
  // Package names use lower case and hyphens, so chi_sim becomes tesseract-ocr-chi-sim. The cast
  // to unsigned char is needed because tolower is undefined for negative values.
  for (char c : code) package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  diag::log("the system's language settings would not open: Linux has no such settings; text reading needs " + package);
  return fail(
      fmt::format("Text is read by Tesseract, and its data for your language is missing. Install the "
                  "package {} (for example: sudo apt install {}), then open Kinbolt again.",
                  package, package));
}

}  // namespace commands::history_page
