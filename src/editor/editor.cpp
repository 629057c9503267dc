/*
 * Builds, places, shows and closes the editor's single window, known by LABEL, and settles what
 * happens when a new capture or picture arrives while that window exists. The flags and pinned
 * records behind states() carry the decisions between functions, so manage() has to run before the
 * rest. A window may be made ahead and kept hidden until open() claims it for a capture; otherwise
 * open() builds one, reloads the page, asks about unsaved marks or waits for a closing window to
 * go. Dropped files are read on a worker pool and return to the main thread, where a ticket
 * decides whether they are still wanted. The page hears of all this through events and answers
 * through take().
 */
#include "editor/editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "capture/output.hpp"
#include "diag/diag.hpp"
#include "library/library.hpp"
#include "platform/editor_window.hpp"
#include "platform/work_area.hpp"
#include "shell/activation.hpp"
#include "shell/screens.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "webshell/windows.hpp"

namespace editor {
namespace {

namespace windows = webshell::windows;

constexpr std::string_view CANT_MAKE = "Kinbolt couldn’t make the editor window.";
constexpr std::string_view CANT_FORWARD = "Kinbolt couldn’t bring the editor window forward.";

// The editor page reloads the current capture. Only the editor's own window is told: the card
// hears the same event from its own opening, and a card kept hidden between captures would show
// itself for a picture that is no new capture.
void tell_page_to_reload() { windows::emit_to(LABEL, "capture-changed", nullptr); }

// Whole values below 1e15 print as integers, so 1280.0 gives "1280" while 1280.5 keeps its
// fraction. The bound keeps the cast within long long; infinity and NaN fail the test and go to
// the general format.
std::string plain_number(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// The page of the window; a testing build may show a test page in its place.
std::string page_for(std::string_view query = {}) {
  std::string page = "editor.html";
#ifdef KINBOLT_TESTING
  if (const char* test = std::getenv("KINBOLT_TEST_EDITOR_PAGE"); test != nullptr && *test != '\0') page = test;
#endif
  // page_for("empty") gives "editor.html?empty"; without a query no question mark is added.
  return query.empty() ? page : page + "?" + std::string(query);
}

// Pairs each monitor's full bounds with the part of it inside the work area, in the order
// platform::monitors() gives, which picture_bounds() relies on. The primary scale is used for all
// of them. The list is empty when the monitors cannot be read.
std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  auto found = platform::monitors();
  if (!found) return out;
  const double scale = platform::primary_scale();
  const auto work = platform::work_area();
  for (const auto& m : *found) {
    Monitor mon{double(m.x), double(m.y), double(m.w), double(m.h), double(m.x),
                double(m.y), double(m.w), double(m.h), scale};
    if (work) {
      const double l = std::max<double>(m.x, work->x), t = std::max<double>(m.y, work->y);
      const double r = std::min<double>(m.x + m.w, work->x + work->w);
      const double b = std::min<double>(m.y + m.h, work->y + work->h);
      // There is one work area for all monitors. With a work area of 1920x1040 at 0,0, a 1920x1080
      // monitor there is cut to 1040 high, while one starting at x 1920 gets l = r = 1920, no
      // overlap, and keeps its full bounds.
      if (r > l && b > t) mon = Monitor{mon.x, mon.y, mon.w, mon.h, l, t, r - l, b - t, scale};
    }
    out.push_back(mon);
  }
  return out;
}

std::optional<Monitor> monitor_under_pointer() {
  auto at = screens::pointer();
  if (!at) return std::nullopt;
  return monitor_at(monitors(), at->first, at->second);
}

// Places an existing window: centred in the monitor's work area, or only sized.
void place(const std::optional<Monitor>& monitor, double w, double h) {
  auto native = platform::native_window(LABEL);
  if (!native) return;
  if (monitor) {
    auto [x, y] = centred(*monitor, w, h);
    platform::place(*native, x, y, w, h);
  } else {
    platform::set_content_size(*native, w, h);
  }
}

void fit_window(const Geometry& g) { place(g.monitor, g.width, g.height); }

// The cause goes to the log only; the caller gets a fixed sentence fit to show.
std::expected<void, std::string> bring_forward() {
  if (auto brought = activation::bring_forward(LABEL); !brought) {
    diag::log("editor could not come forward: " + brought.error());
    return std::unexpected(std::string(CANT_FORWARD));
  }
  return {};
}

void take_drops();

// Runs when the window is asked to close, whether by the user or through close(). An upload in
// flight outranks an approval, and unsaved marks hold the window until the page has been asked.
windows::CloseVerdict close_requested() {
  auto& s = states();
  if (s.uploads.load() > 0) {
    // close() sets both flags before the window is asked. Left set after a refusal, `closing`
    // would make open() park new captures for a window that stays, and the approval would let a
    // later close skip the question about unsaved marks.
    s.close_approved.store(false);
    s.closing.store(false);
    diag::log("refused to close the editor: an upload is in flight");
    windows::emit_to(LABEL, "upload-in-flight", nullptr);
    return windows::CloseVerdict::Prevent;
  }
  // The exchange uses the approval up, so it serves one close request only.
  const bool approved = s.close_approved.exchange(false);
  if (!approved && s.dirty.load()) {
    windows::emit_to(LABEL, "editor-close-requested", nullptr);
    return windows::CloseVerdict::Prevent;
  }
  s.closing.store(true);
  return windows::CloseVerdict::Proceed;
}

// Creates the window hidden, gives it its minimum size and place, and hooks up closing and drops.
// Callers must have checked that no window exists under LABEL. Nothing here shows the window.
std::expected<void, std::string> build(const std::optional<Monitor>& monitor, const std::string& page, double w,
                                       double h) {
  windows::Options o;
  o.title = "Kinbolt";
  o.width = static_cast<int>(std::lround(w));
  o.height = static_cast<int>(std::lround(h));
  o.visibility = windows::Visibility::Hidden;
  o.resizing = windows::Resizing::Resizable;
  if (auto made = windows::open(LABEL, page, o); !made) return made;
  if (auto native = platform::native_window(LABEL)) {
    platform::set_min_size(*native, MIN_W, MIN_H);
    if (monitor) {
      auto [x, y] = centred(*monitor, w, h);
      platform::place(*native, x, y, w, h);
    } else {
      platform::centre_on_screen(*native);
    }
  }
  activation::request(activation::Policy::Regular);
  windows::on_close_requested(LABEL, close_requested);
  take_drops();
  // A new window has no marks yet, so a flag left from an earlier one must not trigger the
  // takeover question.
  states().dirty.store(false);
  diag::log(fmt::format("editor window created {}x{}", plain_number(w), plain_number(h)));
  return {};
}

// Returns the shared state to that of no window, then opens the source that open() parked while
// this window was closing.
void destroyed() {
  auto& s = states();
  s.prepared.store(false);
  s.dirty.store(false);
  s.showing.store(0);
  s.asking.store(false);
  s.asked.clear();
  s.capture.clear();
  s.ahead.clear();
  windows::settle_activation();
  windows::emit_to("history", "history-changed", nullptr);
  // Cleared before the parked source is posted; otherwise the open() that follows could find the
  // flag still set and park the source again.
  s.closing.store(false);
  std::optional<Source> waiting;
  {
    std::lock_guard lock(s.pending_mutex);
    // Emptied under the lock as it is read, so one parked source is opened once.
    waiting = std::exchange(s.pending, std::nullopt);
  }
  if (waiting) {
    (void)main_thread::post([source = *waiting] {
      if (auto opened = open(source); !opened) diag::log("editor did not open after closing: " + opened.error());
    });
  }
}

// The page gets the reason; the log records only that a picture failed.
void failed_to_open(const std::string& text) {
  diag::log("editor: a picture did not open");
  windows::emit_to(LABEL, "editor-open-failed", text);
}

nlohmann::ordered_json held(bool over, bool ok, std::string_view text) {
  nlohmann::ordered_json j;
  j["over"] = over;
  j["ok"] = ok;
  j["text"] = text;
  return j;
}

// Takes the ticket before the read starts, so the order of the drops decides which picture wins,
// not the order in which the reads finish. The result comes back through open_picture(), and a
// failure is posted to the main thread to be shown.
void dropped(const std::filesystem::path& path) {
  const auto ticket = take_ticket();
  Source source{Source::Kind::File, pictures::name_of(path)};
  pools::submit(pools::Pool::Async, [ticket, source, path] {
    auto picture = pictures::read(path);
    std::expected<void, std::string> outcome;
    if (!picture) {
      outcome = std::unexpected(picture.error().text());
    } else {
      outcome = open_picture(ticket, source, std::move(*picture));
    }
    if (!outcome) {
      (void)main_thread::post([text = outcome.error()] { failed_to_open(text); });
    }
  });
}

void take_drops() {
  auto native = platform::native_window(LABEL);
  if (!native) return;
  platform::take_file_drops(
      *native, platform::FileDrops{[](const std::vector<std::filesystem::path>& paths) {
                                     auto kind = dropping(paths);
                                     // A drag that began in the program itself gets no hint, and
                                     // the drop handler below does nothing with it either.
                                     if (kind == DropKind::OwnDrag) return;
                                     windows::emit_to(LABEL, "editor-drop",
                                                      held(true, kind == DropKind::OnePicture, drop_hint(kind)));
                                   },
                                   [] { windows::emit_to(LABEL, "editor-drop", held(false, false, "")); },
                                   [](const std::vector<std::filesystem::path>& paths) {
                                     // Takes the hint down first, whatever the drop turns out to
                                     // be.
                                     windows::emit_to(LABEL, "editor-drop", held(false, false, ""));
                                     switch (dropping(paths)) {
                                       case DropKind::OnePicture:
                                       // The hint has said this file can't be opened, but the drop
                                       // still tries: the hint follows named_like(), while reading
                                       // the file gives the final answer.
                                       case DropKind::OtherFile:
                                         dropped(paths.front());
                                         break;
                                       case DropKind::Several:
                                       case DropKind::Nothing:
                                         failed_to_open(std::string(drop_hint(dropping(paths))));
                                         break;
                                       case DropKind::OwnDrag:
                                         break;
                                     }
                                   }});
}

}  // namespace

// Registers the state that states() and take_ticket() depend on, so it comes before any other call
// here. LatestOnly may have been registered already and is then kept. The destroyed hook hears of
// all windows, hence the check of the label.
void manage() {
  manage_state();
  if (!registry::has<history::LatestOnly>()) registry::manage<history::LatestOnly>();
  windows::on_destroyed([](std::string_view label) {
    if (label == LABEL) destroyed();
  });
}

namespace {
// Picks the monitor by the display's centre: a display at x 1920 and 1920 wide is looked up at x
// 2880.
Geometry geometry_for(std::uint32_t width, std::uint32_t height, const capture::DisplayInfo& d) {
  const double cx = d.x + d.w * 0.5, cy = d.y + d.h * 0.5;
  return fit(width, height, d.scale, monitor_at(monitors(), cx, cy));
}
}  // namespace

Geometry geometry(const preview::CaptureRecord& record) {
  return geometry_for(record.frame.width, record.frame.height, record.frame.display);
}

namespace {
bool make_ahead(std::uint32_t width, std::uint32_t height, const capture::DisplayInfo& display) {
  // The page waits for a capture newer than the current one, and readies its memory for a
  // picture of this size meanwhile.
  auto current = preview::snapshot();
  const auto g = geometry_for(width, height, display);
  // With capture 7 current and a 2560x1440 picture expected, the query is
  // "after=7&width=2560&height=1440"; with no capture yet, `after` is 0.
  const auto query = fmt::format("after={}&width={}&height={}", current ? current->id : 0, width, height);
  if (auto made = build(g.monitor, page_for(query), g.width, g.height); !made) {
    diag::log("editor window failed: " + made.error());
    return false;
  }
  states().prepared.store(true);
  diag::log(fmt::format("editor made ahead for a {}x{} capture", width, height));
  return true;
}
}  // namespace

// Makes the window if there is none, or uses one made ahead; a window already in use is left
// alone. The picture is handed to `ahead` first, because the event carries the token that this
// returns.
void prepare(std::shared_ptr<const capture::Frame> picture) {
  if (!windows::exists(LABEL)) {
    if (!make_ahead(picture->width, picture->height, picture->display)) return;
  } else if (!states().prepared.load()) {
    return;
  }
  const auto token = states().ahead.hand(picture);
  nlohmann::json ahead{{"token", token}, {"width", picture->width}, {"height", picture->height}};
  windows::emit_to(LABEL, "capture-ahead", ahead);
  diag::log(fmt::format("editor handed its {}x{} picture ahead of the capture", picture->width, picture->height));
}

// Makes the window before any picture exists, on the monitor holding the area's centre or else the
// pointer. The size is the area, or the whole monitor, in pixels: 800x600 at scale 2 gives
// 1600x1200, and neither side falls below 1.
void prepare_ahead(const std::optional<capture::Rect>& area) {
  if (windows::exists(LABEL)) return;
  const auto all = monitors();
  std::optional<Monitor> m;
  if (area) {
    m = monitor_at(all, area->x + area->width * 0.5, area->y + area->height * 0.5);
  } else if (auto at = screens::pointer()) {
    m = monitor_at(all, at->first, at->second);
  }
  if (!m) return;
  const capture::DisplayInfo display{m->x, m->y, m->w, m->h, m->scale};
  const double w = area ? std::min(area->width, m->w) : m->w;
  const double h = area ? std::min(area->height, m->h) : m->h;
  // A guess: the window is fitted again to the capture that comes.
  (void)make_ahead(std::uint32_t(std::max(1L, std::lround(w * m->scale))),
                   std::uint32_t(std::max(1L, std::lround(h * m->scale))), display);
}

void unprepare() {
  // The exchange lets one caller through, and a window that open() has already claimed is not
  // closed.
  if (!states().prepared.exchange(false)) return;
  states().ahead.clear();
  diag::log("editor made ahead closed: no capture came for it");
  (void)editor::close();
}

// Shows the current capture, which must be recorded before this is called; `source` only says
// where it came from. The order of the cases matters: a window made ahead is claimed first, a
// closing one is waited for, unsaved marks are asked about, and only then is the page reloaded.
std::expected<void, std::string> open(const Source& source) {
  auto record = preview::snapshot();
  if (!record) return std::unexpected(std::string("There’s no capture to open."));
  const auto g = geometry(*record);
  auto& s = states();
  if (!windows::exists(LABEL)) {
    if (auto made = build(g.monitor, page_for(), g.width, g.height); !made) {
      diag::log("editor window failed: " + made.error());
      return std::unexpected(std::string(CANT_MAKE));
    }
    return {};
  }
  // A window made ahead shows itself once its page has the capture.
  if (s.prepared.exchange(false)) {
    fit_window(g);
    tell_page_to_reload();
    return {};
  }
  if (s.closing.load()) {
    {
      std::lock_guard lock(s.pending_mutex);
      // A later source replaces an earlier one, so only the last is opened, by destroyed().
      s.pending = source;
    }
    diag::log("editor closing; the capture opens in a new one once it has gone");
    return {};
  }
  if (s.dirty.load()) {
    if (auto brought = bring_forward(); !brought) return brought;
    diag::log(fmt::format("editor has unsaved marks; asked about the new picture ({})", log_name(source)));
    // Pinned so that take() can still hand over this very capture if a newer one becomes current
    // before the user answers.
    s.asked.pin(record);
    nlohmann::ordered_json takeover;
    takeover["from"] = to_json(source);
    takeover["capture_id"] = record->id;
    takeover["saved"] = record->path.has_value();
    // The trip through text turns the ordered object into a plain json value.
    windows::emit_all("editor-takeover-requested", nlohmann::json::parse(takeover.dump()));
    return {};
  }
  // Comes before the fit and reload, so a failure leaves the window's size and picture as they
  // were.
  if (auto brought = bring_forward(); !brought) return brought;
  fit_window(g);
  tell_page_to_reload();
  return {};
}

// Opens without a capture, on the monitor under the pointer. An existing window is only brought
// forward with its content untouched, and nothing is parked when it is closing.
std::expected<void, std::string> open_empty() {
  if (!windows::exists(LABEL)) {
    if (auto made = build(monitor_under_pointer(), page_for("empty"), EMPTY_W, EMPTY_H); !made) {
      diag::log("editor window failed: " + made.error());
      return std::unexpected(std::string(CANT_MAKE));
    }
    return {};
  }
  if (states().closing.load()) {
    diag::log("editor closing; not opened empty");
    return {};
  }
  return bring_forward();
}

// Follows a new capture without bringing the window forward, and never replaces unsaved marks.
void refresh_if_idle() {
  if (!windows::exists(LABEL)) return;
  // A window made ahead for a capture that now goes elsewhere.
  if (states().prepared.load()) {
    unprepare();
    return;
  }
  if (states().dirty.load()) {
    diag::log("editor has unsaved annotations; left showing its own capture");
    return;
  }
  auto record = preview::snapshot();
  if (!record) return;
  fit_window(geometry(*record));
  tell_page_to_reload();
}

// Settles which capture the page now shows. Without an id it is the current one; with an id it
// must be the one offered in the takeover question or the current one. If 7 was offered and 9 is
// current, 7 and 9 succeed and 8 fails, leaving the state as it was.
std::expected<std::uint64_t, std::string> take(std::optional<std::uint64_t> capture_id) {
  auto& s = states();
  auto offered = s.asked.current();
  auto current = preview::snapshot();
  preview::Record chosen;
  if (capture_id) {
    if (offered && offered->id == *capture_id) {
      chosen = offered;
    } else if (current && current->id == *capture_id) {
      chosen = current;
    }
  } else {
    chosen = current;
  }
  if (!chosen) return std::unexpected(std::string("That capture isn’t available any more."));
  s.asked.clear();
  // The page is moving to another picture, so the old marks no longer count as unsaved.
  s.dirty.store(false);
  s.capture.pin(chosen);
  if (windows::exists(LABEL)) fit_window(geometry(*chosen));
  return chosen->id;
}

// Closes without asking about unsaved marks. True means there is no window or it has been told to
// close; false means an upload holds it open.
bool close() {
  if (!windows::exists(LABEL)) return true;
  auto& s = states();
  if (s.uploads.load() > 0) {
    diag::log("editor not closed: its upload is in flight");
    windows::emit_to(LABEL, "upload-in-flight", nullptr);
    return false;
  }
  // Both flags are set before the close request, since close_requested() reads the approval.
  s.close_approved.store(true);
  s.closing.store(true);
  (void)windows::close(LABEL);
  return true;
}

// Gives the bounds of the monitor holding the editor, else the one under the pointer, else the
// primary, and an empty rectangle if none is found. Values are divided by the scale: 2560x1440 at
// scale 2 gives 1280x720.
capture::Rect picture_bounds() {
  auto all = monitors();
  std::optional<Monitor> found;
  if (auto g = windows::geometry(LABEL)) {
    found = monitor_at(all, g->x + g->width / 2.0, g->y + g->height / 2.0);
  }
  if (!found) found = monitor_under_pointer();
  if (!found) {
    if (auto raw = platform::monitors()) {
      // Entry i in both lists is the same monitor; the two bounds guard against lists of different
      // length, as the monitors are read twice.
      for (std::size_t i = 0; i < raw->size() && i < all.size(); ++i)
        if ((*raw)[i].primary) found = all[i];
    }
  }
  if (!found) return {};
  const double s = found->scale > 0 ? found->scale : 1;
  return capture::Rect{found->x / s, found->y / s, found->w / s, found->h / s};
}

std::uint64_t take_ticket() { return registry::get<history::LatestOnly>().take(); }

// Makes a picture the current capture and opens it, unless a newer ticket has been taken
// meanwhile. Such an outdated picture is dropped and reported as success, so the user sees no
// error for it.
std::expected<void, std::string> open_picture(std::uint64_t ticket, const Source& source, capture::Frame picture) {
  preview::Origin origin = source.kind == Source::Kind::Paste ? preview::Origin{preview::Pasted{}}
                                                              : preview::Origin{preview::Opened{source.file}};
  auto record = preview::record(picture, std::nullopt, false, std::nullopt, origin);
  auto& latest = registry::get<history::LatestOnly>();
  auto published = main_thread::call([&]() -> std::expected<void, std::string> {
    // Held through the open as well, so the ticket check and what follows form one step under the
    // lock.
    std::lock_guard lock(latest.mutex);
    if (latest.counter != ticket) return {};
    // Has to come before open(), which works from the current capture.
    preview::remember_picture(*record, picture_bounds());
    return open(source);
  });
  // This error is from reaching the main thread; the inner result returned below is from open()
  // itself.
  if (!published) return std::unexpected(published.error());
  return *published;
}

// Looks for the program's own drag files first, so a single one among several paths makes the
// whole drop OwnDrag.
DropKind dropping(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths)
    if (output::is_drag_file(p)) return DropKind::OwnDrag;
  if (paths.empty()) return DropKind::Nothing;
  if (paths.size() > 1) return DropKind::Several;
  return pictures::named_like(paths.front()) ? DropKind::OnePicture : DropKind::OtherFile;
}

std::string_view drop_hint(DropKind kind) {
  switch (kind) {
    case DropKind::OnePicture:
      return "Drop to open";
    case DropKind::Several:
      return "Drop one picture at a time";
    default:
      return "Kinbolt can’t open this kind of file";
  }
}

}  // namespace editor
