/*
 * Brings one reused window up to date with the current capture and holds other work back until
 * that is done. Opening takes a snapshot, starts a wait, makes the window if it does not exist,
 * places it from the monitor's pixel geometry, then sends it an event. The wait ends through the
 * page's report, a close, a failed open or the time limit, whichever comes first; all of them go
 * through the one CardWait kept in the registry. The JSON builders only read a record and its
 * stored text.
 */
#include "capture/card.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/card_wait.hpp"
#include "diag/diag.hpp"
#include "platform/work_area.hpp"
#include "shell/hud_window.hpp"
#include "shell/window_capture.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "webshell/native.hpp"
#include "webshell/windows.hpp"

namespace preview {

namespace {

constexpr double INSET_X = 340;  // the card's width and 20 points
constexpr double INSET_Y = 320;
constexpr double FALLBACK_INSET_Y = 400;
constexpr std::size_t LISTED_LINES = 6;
// The longest the card holds other work back: a page that never shows it must not keep the next
// capture's windows from being made.
constexpr auto WAIT_LIMIT = std::chrono::milliseconds(1500);

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty string counts as blank too, which is how empty lines and empty text are left out below.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return is_space(c); });
}

webshell::windows::Options card_options(Spot at) {
  auto o = hud_window::options(TITLE, static_cast<int>(WIDTH), static_cast<int>(HEIGHT));
  o.x = static_cast<int>(std::lround(at.x));
  o.y = static_cast<int>(std::lround(at.y));
  return o;
}

CardWait& card_wait() {
  if (!registry::has<CardWait>()) registry::manage<CardWait>();
  return registry::get<CardWait>();
}

// The timer carries this wait's number, so when a second capture starts a new wait within the
// limit, the first timer finds another number and leaves it alone.
void expect_card() {
  auto number = card_wait().expect();
  (void)main_thread::post_after(WAIT_LIMIT, [number] { card_wait().settle_if(number); });
}

// The moments the card reaches the screen and first draws its page there, for the log (the area
// bench times the card by them). The window holds whether it has drawn since it was mapped.
constexpr const char* DRAWN_KEY = "kinbolt-card-drawn";

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  g_object_set_data(G_OBJECT(window), DRAWN_KEY, GINT_TO_POINTER(0));
  diag::log("card: on screen");
  return FALSE;
}

// Logs only the first draw after each mapping; returning FALSE lets the other draw handlers run.
gboolean on_drawn(GtkWidget* window, cairo_t*, gpointer) {
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), DRAWN_KEY)) == 0) {
    g_object_set_data(G_OBJECT(window), DRAWN_KEY, GINT_TO_POINTER(1));
    diag::log("card: drawn");
  }
  return FALSE;
}

std::expected<void, std::string> make_window(Spot at) {
  if (auto made = webshell::windows::open(LABEL, PAGE, card_options(at)); !made) return made;
  hud_window::round_corners(LABEL, RADIUS);
  if (GtkWindow* window = webshell::native::window(LABEL)) {
    // Starts as already drawn, so a draw before the first mapping is not logged; on_mapped clears
    // it each time.
    g_object_set_data(G_OBJECT(window), DRAWN_KEY, GINT_TO_POINTER(1));
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_drawn), nullptr);
  }
  recorder_bar::hide_from_capture_now(LABEL, "capture card");
  return {};
}

}  // namespace

Placement place_for(const capture::DisplayInfo& d, const std::vector<platform::MonitorPx>& monitors,
                    std::optional<platform::PixelRect> work_area) {
  // The display is in points and the monitors in pixels, so its centre is scaled before the
  // search. At scale 2, a 1920 by 1080 display at 0,0 has its centre at 1920,1080, inside a 3840
  // by 2160 monitor. With a work area 2080 pixels high, the card goes to 3840 / 2 - 340 = 1580 and
  // 2080 / 2 - 320 = 720.
  const double scale = d.scale > 0 ? d.scale : 1.0;
  const double cx = (d.x + d.w / 2) * scale;
  const double cy = (d.y + d.h / 2) * scale;
  for (const auto& m : monitors) {
    // The far edges are excluded, so a centre on the border of two adjoining monitors belongs to
    // just one.
    if (!(cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h)) continue;
    double left = m.x, top = m.y, right = m.x + m.w, bottom = m.y + m.h;
    if (work_area) {
      const double l = std::max<double>(left, work_area->x), t = std::max<double>(top, work_area->y);
      const double r = std::min<double>(right, work_area->x + work_area->w);
      const double b = std::min<double>(bottom, work_area->y + work_area->h);
      // A work area that does not overlap this monitor is ignored, and the monitor's own edges
      // stand.
      if (r > l && b > t) {
        right = r;
        bottom = b;
      }
    }
    return Placement{Spot{right / scale - INSET_X, bottom / scale - INSET_Y}, true};
  }
  return Placement{Spot{d.x + d.w - INSET_X, d.y + d.h - FALLBACK_INSET_Y}, false};
}

nlohmann::ordered_json text_info(const std::optional<TextValue>& value) {
  if (!value) return nullptr;
  nlohmann::ordered_json j;
  if (std::holds_alternative<Reading>(*value)) {
    j["state"] = "reading";
    j["lines"] = nlohmann::ordered_json::array();
    j["line_count"] = 0;
    j["chars"] = 0;
    return j;
  }
  const auto& text = std::get<Text>(*value);
  if (blank(text.text)) {
    j["state"] = "none";
    j["lines"] = nlohmann::ordered_json::array();
    j["line_count"] = 0;
    j["chars"] = 0;
    return j;
  }
  // Lists the first six lines that are not blank, while line_count below is the text's own count
  // and can be larger. For example, "a", CR LF, an empty line and a tab before "b" list as "a" and
  // "b" after two spaces.
  auto lines = nlohmann::ordered_json::array();
  std::string_view rest = text.text;
  while (lines.size() < LISTED_LINES) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!blank(line)) {
      std::string shown;
      for (char c : line) {
        if (c == '\t') {
          shown += "  ";
        } else {
          shown += c;
        }
      }
      lines.push_back(std::move(shown));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  j["state"] = "copied";
  j["lines"] = std::move(lines);
  j["line_count"] = text.lines;
  j["chars"] = text.chars;
  return j;
}

nlohmann::ordered_json info_json(const CaptureRecord& r, bool can_upload) {
  nlohmann::ordered_json j;
  j["width"] = r.thumbnail.width;
  j["height"] = r.thumbnail.height;
  j["full_width"] = r.frame.width;
  j["full_height"] = r.frame.height;
  j["path"] = r.path ? nlohmann::ordered_json(r.path->string()) : nlohmann::ordered_json(nullptr);
  j["copied"] = r.copied;
  j["can_upload"] = can_upload;
  j["capture_id"] = r.id;
  // Looked up by id at each call, so the same record can give null, reading or copied at different
  // times.
  j["text"] = text_info(text_of(r.id));
  return j;
}

namespace {

std::expected<void, std::string> show_for(const CaptureRecord& record) {
  auto monitors = platform::monitors();
  auto placement = place_for(record.frame.display, monitors ? *monitors : std::vector<platform::MonitorPx>{},
                             platform::work_area());
  // A window that exists is only moved, so its page is kept between captures.
  if (!webshell::windows::exists(LABEL)) {
    if (auto made = make_window(placement.spot); !made) return made;
  }
  auto native = platform::native_window(LABEL);
  if (!native) return std::unexpected(native.error());
  platform::place(*native, placement.spot.x, placement.spot.y, WIDTH, HEIGHT);
  // A page still starting loads the current capture by itself once it has started.
  diag::log("card: told the page");
  webshell::windows::emit_to(LABEL, "capture-changed", nullptr);
  return {};
}

}  // namespace

std::expected<void, std::string> open() {
  auto record = snapshot();
  if (!record) return {};
  // The wait starts before the window is made, so work handed over meanwhile is held. If opening
  // fails, no page will report back, so the wait is ended here rather than left to the time limit.
  expect_card();
  auto opened = show_for(*record);
  if (!opened) card_wait().settle();
  return opened;
}

void shown() { card_wait().settle(); }

void after_shown(std::function<void()> work) { card_wait().hold(std::move(work)); }

void close() {
  // Comes before the early return, so held work runs even when there is no window to hide.
  card_wait().settle();
  if (!webshell::windows::exists(LABEL)) return;
  if (auto hidden = webshell::windows::hide(LABEL); !hidden)
    diag::log("could not put the card away: " + hidden.error());
}

void prepare() {
  if (webshell::windows::exists(LABEL)) return;
  // The position does not matter yet, since show_for places the window at every showing.
  if (auto made = make_window(Spot{0, 0}); !made) diag::log("could not prepare the capture card: " + made.error());
}

}  // namespace preview
