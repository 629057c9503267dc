#include "capture/overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "capture/ahead.hpp"
#include "capture/card.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "platform/overlay_native.hpp"
#include "platform/window_look.hpp"
#include "shell/hotkeys.hpp"
#include "shell/hud_window.hpp"
#include "shell/screens.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/sealed_bytes.hpp"
#include "util/threads.hpp"
#include "webshell/windows.hpp"

namespace overlay {

namespace {

constexpr std::chrono::milliseconds KEEPER_TICK{120};
constexpr std::chrono::seconds KEEPER_LIMIT{600};
constexpr std::chrono::milliseconds FADE_IN{120};
constexpr std::uint32_t SLOW_ASKS = 12;
constexpr std::uint32_t LOG_LIMIT = 6;
// The opacity of the black the overlay page dims the frozen picture with (its scrim).
constexpr double SCRIM = 0.45;

const hotkeys::Shortcut ESCAPE{0, hotkeys::KEY_ESCAPE};

// Overlay windows are made mapped but far off every monitor: WebKit runs the page of a view it
// sees as hidden at a crawl (seconds for the first paint), so a window waits off screen, its
// page loaded and running, until `show_now` puts it on its display. A window made in advance
// waits at its display's size: its page has laid itself out and made its backing at that size
// before the shortcut, which a resize at the freeze would make it do while the user waits (at the
// cost of the web view's copy of a display-sized picture, 8 MB for 1920×1080, held while it
// waits). Main thread only.
constexpr int OFF_SCREEN_PX = -30000;
// While another window is made (the editor's, a pin, settings…) the waiting windows step down to
// this size: every page shares one web process, and a window made beside display-sized waiting
// pages had that process paint each of them anew before its own page could start (240 ms for
// the editor at 5120×2880, 70–90 ms for a pin or settings at 2×1920×1080). Showing a window made
// earlier (the card) costs nothing of the kind. They take their display's size again once no
// capture runs and no other window has shown for QUIET_BEFORE_GROWING; one still small when its
// capture comes takes its size then.
constexpr int SPARE_PX = 1;
constexpr std::chrono::milliseconds QUIET_BEFORE_GROWING{1000};
constexpr std::chrono::milliseconds QUIET_TICK{250};
bool g_aside = false;
// The quiet the small windows wait for began then (none while it is not quiet).
std::optional<std::chrono::steady_clock::time_point> g_quiet_since;
main_thread::Timer g_quiet_timer;
std::set<std::string, std::less<>> g_small;
std::map<std::string, capture::DisplayInfo, std::less<>> g_off_screen;
// Windows whose page listens for input: a press there reaches the page even before it has drawn.
std::set<std::string, std::less<>> g_listening;
// Windows of a capture under way that come onto their displays under their cover once it is made
// and their pages listen: a press before that would be lost.
struct CoverWaiting {
  std::uint64_t generation = 0;
  platform::FrozenPicture picture;  // none while it is being made
};
std::map<std::string, CoverWaiting, std::less<>> g_cover_waiting;
// A window's frozen frame in a sealed memory file, handed to its page once the page listens. Its
// descriptor closes with the window.
struct SharedFrame {
  webshell::extension::FrameMessage frame;
  sealed_bytes::Sealed sealed;
  bool sent = false;
};
std::map<std::string, SharedFrame, std::less<>> g_frames;
// Windows whose page's turn to take in its frame has come.
std::set<std::string, std::less<>> g_wanted;
// Windows of captures that ended, off screen under labels of their own, their pages silenced,
// kept to be the next spares: a window made anew for each capture (two per capture on two displays)
// grew the process by the engine's share of every web view ever made. At most the windows of
// one capture and the spares that a capture took the place of.
constexpr std::string_view KEPT_PREFIX = "kept-overlay-";
std::vector<std::string> g_kept;
std::uint64_t g_kept_count = 0;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<std::string> labels_with(std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& label : webshell::windows::labels()) {
    if (starts_with(label, prefix)) out.push_back(std::move(label));
  }
  return out;
}

struct Counters {
  std::atomic<std::uint32_t> asks{0};
  std::atomic<std::uint32_t> logged{0};
};

void keeper_log(Counters& counters, const std::string& line) {
  if (counters.logged.fetch_add(1) < LOG_LIMIT) diag::log(line);
}

bool contains(const webshell::windows::Geometry& g, double x, double y) {
  return x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
}

// The overlay under the pointer among these windows, if it is shown.
std::optional<std::string> under_pointer(const std::vector<std::string>& labels) {
  auto pointer = screens::pointer();
  if (!pointer) return std::nullopt;
  for (const auto& label : labels) {
    auto g = webshell::windows::geometry(label);
    auto visible = webshell::windows::is_visible(label);
    if (g && visible && *visible && contains(*g, pointer->first, pointer->second)) return label;
  }
  return std::nullopt;
}

// One front step: the overlay under the pointer gets the keyboard if it does not hold it.
void bring_front(const std::vector<std::string>& labels, std::chrono::milliseconds since, Counters& counters) {
  // The button may have gone down since the keeper looked: never move the keyboard under a drag.
  if (!main_thread::is_current() || platform::dragging()) return;
  auto label = under_pointer(labels);
  if (!label) return;
  auto native = platform::native_window(*label);
  if (!native) return;
  auto ms = since.count();
  if (platform::holds_seat_grab(*native)) {
    if (counters.asks.exchange(0) != 0) {
      keeper_log(counters, fmt::format("selection overlay: the front window again {} ms after it opened", ms));
    }
    return;
  }
  auto old = counters.asks.fetch_add(1);
  if (old == 0) {
    auto place = platform::focus_place(*native);
    keeper_log(counters, fmt::format("selection overlay: not the front window {} ms after it opened (Kinbolt in "
                                     "front: {}, this overlay in front of Kinbolt's: {}); asking for the place",
                                     ms, place.ours, place.this_window));
  } else if (old == SLOW_ASKS - 1) {
    keeper_log(counters,
               "selection overlay: still not the front window after a dozen asks; a press starts the selection all "
               "the same");
  }
  (void)platform::grab_seat(*native);
}

void keep_front(std::uint64_t generation) {
  auto started = std::chrono::steady_clock::now();
  auto counters = std::make_shared<Counters>();
  auto gone = std::make_shared<std::atomic<bool>>(false);
  platform::PointerProbe probe;
  std::uint64_t tick = 0;
  const auto prefix = prefix_for(generation);
  while (std::chrono::steady_clock::now() - started < KEEPER_LIMIT && !gone->load()) {
    std::this_thread::sleep_for(KEEPER_TICK);
    ++tick;
    bool slow = counters->asks.load() >= SLOW_ASKS;
    if (slow && tick % 8 != 0) continue;
    // Never move the keyboard under a drag.
    bool button_down = probe.connected() && probe.left_button_down();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto posted = main_thread::post([prefix, counters, gone, since, button_down] {
      auto labels = labels_with(prefix);
      if (labels.empty()) {
        gone->store(true);
        return;
      }
      if (!button_down) bring_front(labels, since, *counters);
    });
    if (!posted) return;
  }
}

void take_escape() {
  if (ESCAPE_HELD.exchange(true)) return;
  if (!hotkeys::installed()) {
    ESCAPE_HELD = false;
    diag::log("selection: Esc is not available to cancel it from every display (no shortcut service)");
    return;
  }
  if (auto taken = hotkeys::state().service.register_shortcut(ESCAPE); !taken) {
    ESCAPE_HELD = false;
    diag::log("selection: Esc is not available to cancel it from every display (" + taken.error() + ")");
  }
}

void keep_window(const std::string& label);

void close_labels(const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  for (const auto& label : labels) {
    auto native = platform::native_window(label);
    if (native && (platform::holds_seat_grab(*native) || platform::seat_grab_on(*native))) {
      platform::ungrab_seat();
    }
  }
  platform::PointerProbe probe;
  if (!probe.left_button_down()) {
    for (const auto& label : labels) keep_window(label);
    return;
  }
  // Under a drag the windows go at once but live until the release has landed, so that it
  // cannot reach the window beneath.
  for (const auto& label : labels) {
    g_off_screen.erase(label);
    (void)webshell::windows::hide(label);
  }
  threads::spawn_detached("overlay close", [labels] {
    platform::PointerProbe probe;
    auto until = std::chrono::steady_clock::now() + hud_window::RELEASE_LIMIT;
    while (probe.left_button_down() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(hud_window::RELEASE_POLL);
    }
    std::this_thread::sleep_for(hud_window::AFTER_RELEASE);
    (void)main_thread::post([labels] {
      for (const auto& label : labels) keep_window(label);
    });
  });
}

webshell::windows::Options options_for(const capture::DisplayInfo& d, bool small) {
  auto o = small ? hud_window::options(TITLE, SPARE_PX, SPARE_PX)
                 : hud_window::options(TITLE, static_cast<int>(d.w), static_cast<int>(d.h));
  o.x = OFF_SCREEN_PX;
  o.y = OFF_SCREEN_PX;
  o.kind = webshell::windows::Kind::Popup;
  o.visibility = webshell::windows::Visibility::Shown;
  // The page starts and paints unseen; drawn before its first frame, it would hold the main thread
  // (and the card of the capture before) for up to half a second per window. It is drawn once
  // shown without a cover, or once it has drawn under its cover.
  o.hold_page = true;
  return o;
}

// Whether a window waiting off screen was made for the display as it is now.
bool placed_on(std::string_view label, const capture::DisplayInfo& d) {
  auto it = g_off_screen.find(label);
  return it != g_off_screen.end() && it->second.w == d.w && it->second.h == d.h && it->second.x == d.x &&
         it->second.y == d.y;
}

// A kept window under this label with this page, off screen at the size a new one would have;
// false when none is kept.
bool take_kept(const std::string& label, const std::string& page, const capture::DisplayInfo& d, bool small) {
  while (!g_kept.empty()) {
    auto kept = std::move(g_kept.back());
    g_kept.pop_back();
    if (!webshell::windows::reuse(kept, label, page, true)) continue;
    auto native = platform::native_window(label);
    if (!native) {
      (void)webshell::windows::destroy(label);
      continue;
    }
    auto o = options_for(d, small);
    platform::resize_now(*native, o.width, o.height);
    platform::place(*native, OFF_SCREEN_PX, OFF_SCREEN_PX, o.width, o.height);
    return true;
  }
  return false;
}

std::expected<void, std::string> make_window(const std::string& label, const std::string& page,
                                             const capture::DisplayInfo& d, bool small = false) {
  std::expected<void, std::string> made;
  if (!take_kept(label, page, d, small)) made = webshell::windows::open(label, page, options_for(d, small));
  if (!made) return made;
  g_off_screen[label] = d;
  if (small) g_small.insert(label);
  if (auto native = platform::native_window(label)) platform::keep_screen_until_drawn(*native);
  return made;
}

// The window covers its page with its display's frozen picture, dimmed as the page dims it, and
// comes onto its display at once: the user sees the frozen picture without waiting for the page
// to receive and draw the frame. The page takes over when it has drawn (`show`).
void cover_and_show(const std::string& label, std::uint64_t generation, platform::FrozenPicture picture) {
  auto native = platform::native_window(label);
  if (!native) return;
  platform::cover_with(*native, std::move(picture));
  show_now(label, generation, true);
}

// Main thread: a window's cover is made (or could not be: the window then waits for its page to
// draw). It shows at once when its page listens, else when the page starts.
void cover_made(const std::string& label, std::uint64_t generation, platform::FrozenPicture picture) {
  auto waiting = g_cover_waiting.find(label);
  if (waiting == g_cover_waiting.end() || waiting->second.generation != generation) return;
  if (picture && !g_listening.contains(label)) {
    waiting->second.picture = std::move(picture);
    return;
  }
  g_cover_waiting.erase(waiting);
  if (picture) cover_and_show(label, generation, std::move(picture));
}

// Makes the covers of these windows off the main thread, in this order, and hands each to the
// main thread as soon as it is made.
void make_covers(std::uint64_t generation, std::vector<std::pair<std::string, std::uint32_t>> windows) {
  pools::submit(pools::Pool::Blocking, [generation, windows = std::move(windows)] {
    for (const auto& [label, id] : windows) {
      platform::FrozenPicture picture;
      registry::get<session::Session>().read_frame(generation, id, [&](const capture::Frame& f) {
        picture = platform::frozen_picture(f.pixels.data(), f.pixels.size(), f.width, f.height, SCRIM);
      });
      (void)main_thread::post([label, generation, picture = std::move(picture)]() mutable {
        cover_made(label, generation, std::move(picture));
      });
    }
  });
}

// Main thread: the page gets its frame once both are there, the frame and the page's turn.
void send_frame(const std::string& label) {
  auto it = g_frames.find(label);
  if (it == g_frames.end() || it->second.sent || !g_wanted.contains(label)) return;
  it->second.sent = true;
  if (auto sent = webshell::windows::send_frame(label, it->second.frame, it->second.sealed.fd.get()); !sent) {
    diag::log(fmt::format("selection overlay, display {}: the frame did not go to its page: {}",
                          it->second.frame.display, sent.error()));
  }
}

// The frozen frames of these windows reach their pages through memory they read themselves, not
// as bytes through the loopback lane: a frame there took some 175 ms to reach a page's script,
// nearly all of it inside the engine (its network process, then the web process), and far more
// with every core busy. Each is copied into a sealed memory file off the main thread, one task
// per display, and sent on the main thread once its page's turn has come (`frame_wanted`).
void share_frames(std::uint64_t generation, const std::vector<std::pair<std::string, std::uint32_t>>& windows) {
  for (const auto& [label, id] : windows) {
    pools::submit(pools::Pool::Blocking, [generation, label, id] {
      std::expected<sealed_bytes::Sealed, std::string> sealed = std::unexpected(std::string("no frame"));
      webshell::extension::FrameMessage frame{generation, id, 0, 0};
      registry::get<session::Session>().read_frame(generation, id, [&](const capture::Frame& f) {
        frame.width = f.width;
        frame.height = f.height;
        sealed = sealed_bytes::copy_of(f.pixels);
      });
      if (!sealed) {
        diag::log(fmt::format("selection overlay, display {}: the frame could not be shared: {}", id, sealed.error()));
        return;
      }
      auto shared = std::make_shared<SharedFrame>(SharedFrame{frame, std::move(*sealed)});
      (void)main_thread::post([label, shared] {
        if (!webshell::windows::exists(label)) return;
        g_frames.insert_or_assign(label, std::move(*shared));
        send_frame(label);
      });
    });
  }
}

void forget_window(const std::string& label) {
  g_frames.erase(label);
  g_wanted.erase(label);
  g_off_screen.erase(label);
  g_small.erase(label);
  g_listening.erase(label);
  g_cover_waiting.erase(label);
}

// The window leaves its capture: it gives up the keyboard and waits small, off every monitor and
// mapped, as a spare waits, its frozen picture dropped and its page held and silenced, under a
// label of its own until it is made a spare again (`take_kept`). One that went from its monitor
// at once under a drag, unmapped there, is destroyed.
void keep_window(const std::string& label) {
  forget_window(label);
  auto native = platform::native_window(label);
  if (!native) return;
  if (!platform::is_visible(*native)) {
    (void)webshell::windows::destroy(label);
    return;
  }
  platform::give_up_focus(*native);
  platform::resize_now(*native, SPARE_PX, SPARE_PX);
  platform::place(*native, OFF_SCREEN_PX, OFF_SCREEN_PX, SPARE_PX, SPARE_PX);
  (void)platform::uncover(*native);
  auto kept = std::string(KEPT_PREFIX) + std::to_string(++g_kept_count);
  if (!webshell::windows::reuse(label, kept, "", true)) return;
  g_kept.push_back(std::move(kept));
}

// The button came up at the end of a drag in a shown overlay: the crop of the area its page is
// about to commit is made while the release reaches the page.
void drag_ended(const platform::DragEnd& end) {
  auto& session = registry::get<session::Session>();
  auto [generation, phase] = session.current();
  if (phase != session::SessionPhase::Selecting || session.mode() != session::Mode::Capture || session.measuring()) {
    return;
  }
  for (const auto& d : session.displays()) {
    auto native = platform::native_window(label_for(generation, d.id));
    if (!native || !(*native == end.window)) continue;
    commands::prepare_commit(generation, d.id,
                             ahead::expected_area(end.press_x, end.press_y, end.release_x, end.release_y, d));
    return;
  }
}

// Hidden windows of another generation are spares made for a capture that never came (or
// closing ones): they go.
void drop_other_spares(std::uint64_t generation) {
  auto own = prefix_for(generation);
  for (const auto& label : labels_with(PREFIX)) {
    if (starts_with(label, own)) continue;
    if (g_off_screen.contains(label)) keep_window(label);
  }
}

// Whether a window other than the overlays shows.
bool another_window_shows() {
  for (const auto& label : webshell::windows::labels()) {
    if (starts_with(label, PREFIX) || starts_with(label, KEPT_PREFIX)) continue;
    if (auto visible = webshell::windows::is_visible(label); visible && *visible) return true;
  }
  return false;
}

// Main thread: the waiting windows that stepped down take their display's size again.
void grow_spares() {
  g_aside = false;
  for (const auto& label : g_small) {
    auto it = g_off_screen.find(label);
    auto native = platform::native_window(label);
    if (it != g_off_screen.end() && native) platform::resize_now(*native, it->second.w, it->second.h);
  }
  g_small.clear();
}

// Main thread: every QUIET_TICK while the waiting windows are small, looks for the quiet in
// which they grow again.
void look_for_quiet() {
  g_quiet_timer = {};
  if (!g_aside) return;
  auto now = std::chrono::steady_clock::now();
  if (registry::get<session::Session>().phase() != session::SessionPhase::Idle || another_window_shows()) {
    g_quiet_since.reset();
  } else if (!g_quiet_since) {
    g_quiet_since = now;
  } else if (now - *g_quiet_since >= QUIET_BEFORE_GROWING) {
    grow_spares();
    return;
  }
  g_quiet_timer = main_thread::post_after(QUIET_TICK, look_for_quiet);
}

// Main thread: another window is made. The windows made in advance wait small while its page
// starts, and so do the ones made meanwhile.
void step_aside() {
  g_aside = true;
  for (const auto& [label, d] : g_off_screen) {
    if (!starts_with(label, PREFIX) || g_small.contains(label)) continue;
    if (auto native = platform::native_window(label)) platform::resize_now(*native, SPARE_PX, SPARE_PX);
    g_small.insert(label);
  }
  // Quiet again only once what stepped them aside has passed.
  g_quiet_since.reset();
  if (!g_quiet_timer) g_quiet_timer = main_thread::post_after(QUIET_TICK, look_for_quiet);
}

}  // namespace

std::string label_for(std::uint64_t generation, std::uint32_t display_id) {
  return fmt::format("overlay-{}-{}", generation, display_id);
}

std::string prefix_for(std::uint64_t generation) { return fmt::format("overlay-{}-", generation); }

std::string page_for(std::uint64_t generation, std::uint32_t display_id) {
  std::string page = "overlay.html";
#ifdef KINBOLT_TESTING
  // A stand-in page for tests of the watchdog (one that never reports ready).
  if (const char* other = std::getenv("KINBOLT_TEST_OVERLAY_PAGE"); other != nullptr && *other != '\0') page = other;
#endif
  return fmt::format("{}?display={}&gen={}", page, display_id, generation);
}

std::expected<void, std::string> open(const std::vector<capture::DisplayInfo>& displays, std::uint64_t generation) {
  drop_other_spares(generation);
  // The pages share one web process: the display under the pointer, where the user acts first,
  // takes in its frame and paints before the others do.
  const auto pointer = screens::pointer();
  std::optional<std::uint32_t> first;
  for (const auto& d : displays) {
    if (pointer && d.contains(pointer->first, pointer->second)) first = d.id;
  }
  registry::get<session::Session>().send_first(generation, first);
  bool all_shown = !displays.empty();
  std::size_t started = 0;
  std::vector<std::pair<std::string, std::uint32_t>> fresh;
  for (const auto& d : displays) {
    auto label = label_for(generation, d.id);
    if (webshell::windows::exists(label)) {
      // Shown already (a second open of the same capture): it stays as it is.
      if (!g_off_screen.contains(label)) continue;
      all_shown = false;
      // A spare made in advance whose page waits: it starts now. One that no longer covers its
      // display (the monitors changed) is made again.
      if (placed_on(label, d)) {
        // One that waited small, still off screen, takes its display's size before its page starts.
        if (g_small.erase(label) != 0) {
          if (auto native = platform::native_window(label)) platform::resize_now(*native, d.w, d.h);
        }
        webshell::windows::emit_to(label, "overlay-go", {{"generation", generation}});
        fresh.emplace_back(label, d.id);
        ++started;
        continue;
      }
      keep_window(label);
    }
    all_shown = false;
    if (auto made = make_window(label, page_for(generation, d.id), d); !made) return made;
    fresh.emplace_back(label, d.id);
  }
  // The pages start first: they set up while the pictures are made.
  // The window under the pointer first: it takes the seat grab, so a press that follows at once
  // is its own.
  if (pointer) {
    std::stable_partition(fresh.begin(), fresh.end(), [&](const auto& f) {
      auto it = g_off_screen.find(f.first);
      return it != g_off_screen.end() && it->second.contains(pointer->first, pointer->second);
    });
  }
  for (const auto& [label, id] : fresh) g_cover_waiting[label] = {generation, {}};
  // The covers first: they show the frozen pictures; the pages want their frames only after that.
  if (!fresh.empty()) {
    auto windows = fresh;
    make_covers(generation, std::move(fresh));
    share_frames(generation, windows);
  }
  // The keeper and Escape of this capture are in place already when every window was shown.
  if (all_shown) return {};
  diag::log(fmt::format("selection overlay: {} of {} window(s) ready in advance [gen {}]", started, displays.size(),
                        generation));
  threads::spawn_detached("kinbolt-overlay-front", [generation] { keep_front(generation); });
  take_escape();
  return {};
}

void prepare(std::uint64_t generation, const std::vector<capture::DisplayInfo>& displays) {
  // From the first spares on, every other window made steps them aside while its page starts (the
  // windows of the start, made before them, need not).
  static bool watching = false;
  if (!watching) {
    watching = true;
    webshell::windows::on_making([](std::string_view label) {
      if (!starts_with(label, PREFIX)) step_aside();
    });
  }
  drop_other_spares(generation);
  for (const auto& d : displays) {
    auto label = label_for(generation, d.id);
    if (webshell::windows::exists(label)) continue;
    auto made = make_window(label, page_for(generation, d.id) + "&standby=1", d, g_aside);
    if (!made) {
      diag::log("selection overlay: could not make a window in advance: " + made.error());
      return;
    }
  }
  // More kept than displays (a monitor went): the rest go.
  for (const auto& kept : g_kept) (void)webshell::windows::destroy(kept);
  g_kept.clear();
}

void prepare_next() {
  threads::spawn_detached("overlay spares", [] {
    auto& session = registry::get<session::Session>();
    // A commit closes the overlays before its session ends: wait for the end (a capture that
    // begins meanwhile makes its own spares when it closes).
    auto seen = session.generation();
    for (int i = 0; session.phase() != session::SessionPhase::Idle; ++i) {
      if (session.generation() != seen || i > 1200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto generation = session.next_overlay_generation();
    auto world = commands::capture_world();
    if (!world.screen) return;
    world.screen->warm_up();
    auto displays = world.screen->displays();
    if (!displays) return;
    auto make = [generation, displays = std::move(*displays)] {
      // A capture that began meanwhile opens its own windows.
      auto& session = registry::get<session::Session>();
      if (session.phase() != session::SessionPhase::Idle || session.next_overlay_generation() != generation) return;
      prepare(generation, displays);
    };
    // After the card of the capture that just ended: made beside it, they would hold it back.
    (void)main_thread::post([make = std::move(make)] { preview::after_shown(make); });
  });
}

void standing_by(const std::string& label, std::uint32_t display_id) {
  if (!g_off_screen.contains(label) || g_cover_waiting.contains(label)) return;
  diag::log(fmt::format("selection overlay, display {}: standing by", display_id));
}

void page_listens(std::string label) {
  if (!label.starts_with(PREFIX)) return;
  (void)main_thread::post([label = std::move(label)] {
    if (!webshell::windows::exists(label)) return;
    g_listening.insert(label);
    auto waiting = g_cover_waiting.find(label);
    // Its cover is still being made: the window shows when it is.
    if (waiting == g_cover_waiting.end() || !waiting->second.picture) return;
    auto [generation, picture] = std::move(waiting->second);
    g_cover_waiting.erase(waiting);
    cover_and_show(label, generation, std::move(picture));
  });
}

void frame_wanted(std::string label) {
  if (!label.starts_with(PREFIX)) return;
  (void)main_thread::post([label = std::move(label)] {
    if (!webshell::windows::exists(label)) return;
    g_wanted.insert(label);
    send_frame(label);
  });
}

void show(const std::string& label, std::uint64_t generation) {
  auto native = platform::native_window(label);
  // Shown already under its cover: the page, drawn now, shows through.
  if (native && !g_off_screen.contains(label)) {
    (void)webshell::windows::draw_page(label);
    if (platform::uncover(*native)) return;
  }
  show_now(label, generation);
}

void show_now(const std::string& label, std::uint64_t generation, bool covered) {
  auto native = platform::native_window(label);
  if (!native) {
    (void)webshell::windows::draw_page(label);
    (void)webshell::windows::show(label);
    (void)webshell::windows::focus(label);
    return;
  }
  g_cover_waiting.erase(label);
  auto waiting = g_off_screen.find(label);
  bool was_visible = waiting == g_off_screen.end() && platform::is_visible(*native);
  // Another overlay of this capture holding the keyboard keeps it unless the pointer is here.
  bool sibling_holds = false;
  for (const auto& other : labels_with(prefix_for(generation))) {
    if (other == label) continue;
    auto n = platform::native_window(other);
    if (n && platform::is_visible(*n) && platform::holds_seat_grab(*n)) sibling_holds = true;
  }
  bool pointer_here = false;
  if (auto g = webshell::windows::geometry(label); g) {
    if (auto p = screens::pointer(); p) pointer_here = contains(*g, p->first, p->second);
  }
  if (!was_visible) platform::set_opacity(*native, 0.0);
  if (waiting != g_off_screen.end()) {
    const auto d = waiting->second;
    g_off_screen.erase(waiting);
    platform::place(*native, d.x, d.y, d.w, d.h);
  }
  if (!covered) (void)webshell::windows::draw_page(label);
  (void)webshell::windows::show(label);
  platform::grab_seat_on_press(*native);
  platform::keep_drags_in_window(*native);
  platform::on_drag_end(drag_ended);
  // A drag under way on a sibling keeps the keyboard where it started.
  if ((!sibling_holds || pointer_here) && !platform::dragging()) {
    if (auto grabbed = platform::grab_seat(*native); !grabbed) {
      diag::log("selection overlay: could not take the keyboard: " + grabbed.error());
    }
  }
  if (!was_visible) hud_window::fade_in(*native, FADE_IN);
}

void close_for(std::uint64_t generation) {
  release_escape();
  close_labels(labels_with(prefix_for(generation)));
  prepare_next();
}

void close_all() {
  release_escape();
  close_labels(labels_with(PREFIX));
  prepare_next();
}

nlohmann::json to_json(const std::optional<Pointer>& pointer) {
  if (!pointer) return nullptr;
  nlohmann::ordered_json j;
  j["display"] = pointer->display;
  j["x"] = pointer->x;
  j["y"] = pointer->y;
  return nlohmann::json::parse(j.dump());
}

void tell(std::uint64_t generation, std::string_view event, const nlohmann::json& payload) {
  auto prefix = prefix_for(generation);
  auto send = [prefix, event = std::string(event), payload] {
    for (const auto& label : labels_with(prefix)) webshell::windows::emit_to(label, event, payload);
  };
  if (main_thread::is_current()) {
    send();
  } else {
    (void)main_thread::post(send);
  }
}

std::expected<void, std::string> key(std::uint64_t generation, KeyAction action, std::optional<Pointer> pointer) {
  auto& session = registry::get<session::Session>();
  switch (action) {
    case KeyAction::Copy:
      if (!session.is_selecting(generation)) return std::unexpected(session::stale_text(generation));
      tell(generation, "overlay-copy", {{"generation", generation}, {"pointer", to_json(pointer)}});
      return {};
    case KeyAction::Measure: {
      auto measuring = session.toggle_measuring(generation);
      if (!measuring) return std::unexpected(session::stale_text(generation));
      tell(generation, "overlay-mode", {{"generation", generation}, {"measuring", *measuring}});
      return {};
    }
    case KeyAction::Escape:
      if (session.leave_measuring(generation)) {
        tell(generation, "overlay-mode", {{"generation", generation}, {"measuring", false}});
      } else if (main_thread::is_current()) {
        commands::cancel_capture(generation);
      } else {
        (void)main_thread::post([generation] { commands::cancel_capture(generation); });
      }
      return {};
  }
  return {};
}

bool escape_pressed() {
  if (!ESCAPE_HELD.load()) return false;
  auto [generation, phase] = registry::get<session::Session>().current();
  bool active = phase != session::SessionPhase::Idle;
  threads::spawn_detached("overlay escape", [active, generation] {
    if (active) {
      (void)key(generation, KeyAction::Escape, std::nullopt);
    } else {
      (void)main_thread::post([] { release_escape(); });
    }
  });
  return active;
}

void release_escape() {
  if (!ESCAPE_HELD.exchange(false)) return;
  if (hotkeys::installed()) hotkeys::state().service.unregister_shortcut(ESCAPE);
}

}  // namespace overlay
