/*
 * Checks the HUD window helpers in two ways: pure functions that turn rounded rectangles into
 * pixel rows or parse JSON, and GTK popups on an X server whose shape, opacity, visibility and
 * lifetime are read back. The window tests share a fixture that tracks the popups and holds the
 * main context. `pump_until` runs the loop until a condition holds; a check made straight after a
 * call, with no pumping between, requires the effect to be immediate. Some outcomes are read from
 * the application log.
 */
#include "shell/hud_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "shell/screens.hpp"
#include "shell/window_capture.hpp"
#include "test_support.hpp"
#include "util/main_thread.hpp"
#include "x_display.hpp"

namespace {

using platform::NativeWindow;
using platform::PixelRect;
using x_display::pump_until;

// Reads the file again on each call, so a search that must find nothing covers everything logged
// so far. The windows below therefore carry distinct titles.
std::string log_text() { return test_support::read_file(test_support::home() / ".local/state/Kinbolt/kinbolt.log"); }

TEST(ShapeRectangles, RoundedRectanglesAsXRectangles) {
  using V = std::vector<PixelRect>;
  // Each result is x, y, width, height, and neighbouring rows with the same inset are merged. With
  // radius 4 the top row is inset by 2 on both sides, so its width is 100 - 2 * 2 = 96; the next
  // is inset by 1, giving 98. Rows 2 to 17 are full width, and the bottom mirrors the top.
  EXPECT_EQ(platform::shape_rectangles({0, 0, 100, 20, 4}, 1),
            (V{{2, 0, 96, 1}, {1, 1, 98, 1}, {0, 2, 100, 16}, {1, 18, 98, 1}, {2, 19, 96, 1}}));
  // Twice the pixels at scale 2, the corner drawn with more rows.
  auto doubled = platform::shape_rectangles({10, 5, 50, 10, 2}, 2);
  EXPECT_EQ(doubled.front().y, 10);
  // The logical rectangle ends at 5 + 10 = 15, which is pixel 30 at scale 2.
  EXPECT_EQ(doubled.back().y + doubled.back().h, 30);
  EXPECT_EQ(doubled.size(), 5u);
  EXPECT_EQ(platform::shape_rectangles({0, 0, 30, 10, 0}, 1), (V{{0, 0, 30, 10}}));
  EXPECT_TRUE(platform::shape_rectangles({0, 0, 0, 10, 2}, 1).empty());
  // A radius larger than half the short side is limited to it.
  auto pill = platform::shape_rectangles({0, 0, 40, 10, 50}, 1);
  // Half the short side is 5, so radius 50 acts as 5 and the ten rows still run from y = 0 to y =
  // 9.
  EXPECT_EQ(pill.front().y, 0);
  EXPECT_EQ(pill.back().y, 9);
}

TEST(ParseShown, StrictAboutTheFiveNumbers) {
  auto ok = hud_window::parse_shown(
      R"([{"x":0,"y":0,"w":100,"h":20,"r":4,"extra":"ignored"},{"x":1.5,"y":2,"w":3,"h":4,"r":0}])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].x, 1.5);
  EXPECT_EQ((*ok)[0].w, 100);
  EXPECT_TRUE(hud_window::parse_shown("[]")->empty());
  // Null counts as a wrong type, not as a missing field, and a repeated key is refused instead of
  // letting one value win. Text that is not JSON gets one general message.
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"([{"x":0,"y":0,"w":1,"h":1}])", "missing field `r`"},
           {R"([{"x":0,"x":1,"y":0,"w":1,"h":1,"r":0}])", "duplicate field `x`"},
           {R"([{"x":"0","y":0,"w":1,"h":1,"r":0}])", "invalid type for `x`, expected f64"},
           {R"([{"x":null,"y":0,"w":1,"h":1,"r":0}])", "invalid type for `x`, expected f64"},
           {R"({"x":0})", "invalid type: expected a sequence of rectangles"},
           {R"([1])", "invalid type: expected struct Shown"},
           {R"([{)", "the shape is not JSON"},
       }) {
    auto parsed = hud_window::parse_shown(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

// Real windows on a private X server.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_display::ready()) GTEST_SKIP() << "no X server for window tests";
    main_thread::mark_current();
    // Acquired here and released in TearDown on the same thread, so that this thread is the one
    // dispatching GTK events.
    g_main_context_acquire(nullptr);
  }
  void TearDown() override {
    // Some tests destroy their own windows, which leaves stale pointers in `made`; `still_open`
    // has to be asked before a widget is touched.
    for (auto* w : made) {
      if (platform::still_open(NativeWindow{w})) gtk_widget_destroy(w);
    }
    // A test that stops between mousedown and mouseup would leave the button held on the server,
    // and `close_released` in a later test would then wait for it.
    x_display::run({"/usr/bin/xdotool", "mouseup", "1"});
    // The condition is never true, so this runs the loop up to the limit and handles events left
    // over from the destroyed windows.
    pump_until([] { return false; }, 20);
    g_main_context_release(nullptr);
  }
  // An override-redirect window at a fixed place, so that no window manager moves it.
  GtkWidget* popup(int x, int y, int w, int h) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(win), x, y);
    gtk_window_set_default_size(GTK_WINDOW(win), w, h);
    gtk_widget_set_size_request(win, w, h);
    made.push_back(win);
    return win;
  }
  std::vector<GtkWidget*> made;
};

TEST_F(Windows, ShowOnlyShapesBoundingAndInputAndClicksPassThroughTheHole) {
  GtkWidget* beneath = popup(0, 0, 400, 400);
  std::atomic<int> beneath_clicks{0};
  gtk_widget_add_events(beneath, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(beneath, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     ++*static_cast<std::atomic<int>*>(data);
                     return TRUE;
                   }),
                   &beneath_clicks);
  gtk_widget_show(beneath);
  GtkWidget* shaped = popup(0, 0, 300, 300);
  std::atomic<int> shaped_clicks{0};
  gtk_widget_add_events(shaped, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(shaped, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     ++*static_cast<std::atomic<int>*>(data);
                     return TRUE;
                   }),
                   &shaped_clicks);

  // The test never shows `shaped` itself, so the wait below can succeed only if this call does.
  hud_window::show_only(NativeWindow{shaped}, {{0, 0, 100, 20, 4}});
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shaped) && gtk_widget_get_mapped(beneath); }));
  std::vector<PixelRect> expected = {{2, 0, 96, 1}, {1, 1, 98, 1}, {0, 2, 100, 16}, {1, 18, 98, 1}, {2, 19, 96, 1}};
  EXPECT_EQ(platform::shape_of(NativeWindow{shaped}, platform::ShapeKind::Bounding), expected);
  // The bounding shape limits what is drawn and the input shape what takes clicks. If they
  // differed, an invisible area could still catch the pointer.
  EXPECT_EQ(platform::shape_of(NativeWindow{shaped}, platform::ShapeKind::Input), expected);

  // Inside the strip the shaped window takes the click; below it, the one beneath does.
  x_display::run({"/usr/bin/xdotool", "mousemove", "50", "10", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return shaped_clicks == 1; }));
  // (150, 150) is inside the 300 by 300 window but below its 20-pixel strip, so the count for
  // `shaped` must stay at 1.
  x_display::run({"/usr/bin/xdotool", "mousemove", "150", "150", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return beneath_clicks == 1; }));
  EXPECT_EQ(shaped_clicks, 1);

  // A new call replaces the whole shape; an empty list leaves nothing.
  hud_window::show_only(NativeWindow{shaped}, {});
  EXPECT_TRUE(platform::shape_of(NativeWindow{shaped}, platform::ShapeKind::Bounding).empty());
}

TEST_F(Windows, RoundCornersFollowTheWindowSize) {
  GtkWidget* win = popup(500, 100, 200, 100);
  gtk_widget_show(win);
  // Called once and not repeated after the resize, so the shape can only reach y = 160 if this
  // call keeps following the window's size.
  hud_window::round_corners(NativeWindow{win}, 14);
  auto shape = platform::shape_of(NativeWindow{win}, platform::ShapeKind::Bounding);
  ASSERT_FALSE(shape.empty());
  EXPECT_GT(shape.front().x, 0);  // the top row is inset at the corner
  EXPECT_EQ(shape.back().y + shape.back().h, 100);
  gtk_widget_set_size_request(win, 240, 160);
  gtk_window_resize(GTK_WINDOW(win), 240, 160);
  ASSERT_TRUE(pump_until([&] {
    auto s = platform::shape_of(NativeWindow{win}, platform::ShapeKind::Bounding);
    return !s.empty() && s.back().y + s.back().h == 160;
  }));
}

TEST_F(Windows, FadesAndReducedMotion) {
  GtkSettings* settings = gtk_settings_get_default();
  // The setting belongs to the shared default GtkSettings object, so it is set explicitly here and
  // put back to TRUE for later tests.
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  GtkWidget* win = popup(0, 500, 100, 100);
  NativeWindow nw{win};
  auto show = [&]() -> std::expected<void, std::string> {
    gtk_widget_show(win);
    return {};
  };
  // Hidden: starts from transparent and fades to opaque.
  ASSERT_TRUE(hud_window::hud_show(nw, show));
  EXPECT_EQ(gtk_widget_get_opacity(win), 0);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_opacity(win) == 1; }));
  // Already visible: no reset before the fade.
  gtk_widget_set_opacity(win, 0.5);
  ASSERT_TRUE(hud_window::hud_show(nw, show));
  EXPECT_GE(gtk_widget_get_opacity(win), 0.5);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_opacity(win) == 1; }));
  ASSERT_TRUE(hud_window::hud_fade_out(nw));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_opacity(win) == 0; }));
  EXPECT_TRUE(gtk_widget_get_visible(win));  // left in place, transparent

  // Reduced motion: every change at once.
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  gtk_widget_hide(win);
  // No pumping follows the calls in this part, so each opacity has to be final on return, even for
  // `fade_in` with its 120 ms.
  ASSERT_TRUE(hud_window::hud_show(nw, show));
  EXPECT_EQ(gtk_widget_get_opacity(win), 1);
  ASSERT_TRUE(hud_window::hud_fade_out(nw));
  EXPECT_EQ(gtk_widget_get_opacity(win), 0);
  hud_window::fade_in(nw, std::chrono::milliseconds(120));
  EXPECT_EQ(gtk_widget_get_opacity(win), 1);
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);

  // A failing show is the result, and nothing fades.
  gtk_widget_hide(win);
  auto failed = hud_window::hud_show(
      nw, []() -> std::expected<void, std::string> { return std::unexpected(std::string("window not found")); });
  EXPECT_EQ(failed.error(), "window not found");
  EXPECT_EQ(hud_window::hud_show(NativeWindow{}, show).error(), "window has no native handle");
}

TEST_F(Windows, CloseReleasedWaitsForTheButton) {
  // Button up: closed at once.
  GtkWidget* quick = popup(0, 700, 50, 50);
  gtk_widget_show(quick);
  std::atomic<bool> quick_closed{false};
  platform::on_destroyed(NativeWindow{quick}, [&] { quick_closed = true; });
  hud_window::close_released(NativeWindow{quick});
  ASSERT_TRUE(pump_until([&] { return quick_closed.load(); }));

  // Button held: hidden at once, closed only after the release and the pause.
  GtkWidget* held = popup(0, 700, 50, 50);
  gtk_widget_show(held);
  std::atomic<bool> closed{false};
  std::chrono::steady_clock::time_point closed_at;
  platform::on_destroyed(NativeWindow{held}, [&] {
    closed_at = std::chrono::steady_clock::now();
    closed = true;
  });
  // The press lands at (900, 900), away from the window at (0, 700), which therefore does not
  // receive it. The wait has to depend on the pointer's button state, not on the window's own
  // events.
  ASSERT_EQ(x_display::run({"/usr/bin/xdotool", "mousemove", "900", "900", "mousedown", "1"}), 0);
  hud_window::close_released(NativeWindow{held});
  EXPECT_FALSE(gtk_widget_get_visible(held));
  EXPECT_FALSE(pump_until([&] { return closed.load(); }, 300));
  auto released_at = std::chrono::steady_clock::now();
  ASSERT_EQ(x_display::run({"/usr/bin/xdotool", "mouseup", "1"}), 0);
  ASSERT_TRUE(pump_until([&] { return closed.load(); }));
  EXPECT_GE(closed_at - released_at, std::chrono::milliseconds(150));
}

TEST_F(Windows, DeadWindowsArePutAwayAtTheSecondCheck) {
  // A shell window whose web process ends; a shell window that stays live; a plain GTK window.
  auto web_window = [&](const char* title) {
    GtkWidget* win = popup(0, 0, 100, 100);
    gtk_window_set_title(GTK_WINDOW(win), title);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(win), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>hi</p>", nullptr);
    gtk_widget_show_all(win);
    return std::pair{win, WEBKIT_WEB_VIEW(view)};
  };
  auto [dying, dying_view] = web_window("Dying card");
  auto [alive, alive_view] = web_window("Live card");
  (void)alive_view;
  GtkWidget* plain = popup(0, 0, 100, 100);
  gtk_window_set_title(GTK_WINDOW(plain), "Plain");
  gtk_widget_show(plain);
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(dying_view); }, 20000));
  hud_window::check_dead_windows();  // learns the web-view windows

  std::atomic<bool> terminated{false};
  // Connected before the terminate call so that the signal cannot be missed. The checks wait for
  // it, because until then the view may still count as alive.
  g_signal_connect(dying_view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     *static_cast<std::atomic<bool>*>(data) = true;
                   }),
                   &terminated);
  webkit_web_view_terminate_web_process(dying_view);
  ASSERT_TRUE(pump_until([&] { return terminated.load(); }, 10000));

  hud_window::check_dead_windows();  // first sight: a suspect
  EXPECT_TRUE(gtk_widget_get_visible(dying));
  hud_window::check_dead_windows();  // second sight: put away
  EXPECT_FALSE(gtk_widget_get_visible(dying));
  // `plain` has no web view either, but it was never known to have one, so it is no suspect.
  EXPECT_TRUE(gtk_widget_get_visible(plain));
  EXPECT_NE(log_text().find("put away a dead window (\"Dying card\") that was left on screen\n"), std::string::npos);

  // A window hidden before the second check is left alone; so is one that regains its view.
  GtkWidget* emptied = popup(0, 0, 100, 100);
  platform::mark_web_view_window(NativeWindow{emptied});
  gtk_window_set_title(GTK_WINDOW(emptied), "Emptied");
  gtk_widget_show(emptied);
  hud_window::check_dead_windows();
  gtk_widget_hide(emptied);
  hud_window::check_dead_windows();
  gtk_widget_show(emptied);
  // The three checks find this window visible, hidden and visible again. The hidden one drops the
  // first suspicion, so the third is a first sight once more; had the suspicion been kept, the
  // window would be put away here.
  hud_window::check_dead_windows();
  EXPECT_TRUE(gtk_widget_get_visible(emptied));
  EXPECT_EQ(log_text().find("(\"Emptied\")"), std::string::npos);
  EXPECT_EQ(log_text().find("(\"Live card\")"), std::string::npos);
}

TEST_F(Windows, PointerAndCentringOnTheMonitorUnderIt) {
  ASSERT_EQ(x_display::run({"/usr/bin/xdotool", "mousemove", "1500", "500"}), 0);
  auto at = screens::pointer();
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(*at, std::make_pair(1500.0, 500.0));

  GtkWidget* win = popup(0, 0, 50, 50);
  gtk_widget_set_size_request(win, -1, -1);
  screens::centre_at_pointer(NativeWindow{win}, 200, 100);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(win), &x, &y);
  gtk_window_get_size(GTK_WINDOW(win), &w, &h);
  // That monitor is 960 by 1080 and starts at x = 960, so a 200 by 100 window goes to 960 + (960 -
  // 200) / 2 = 1340 and (1080 - 100) / 2 = 490.
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(960 + 380, 490));  // the right-hand monitor
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(200, 100));

  // The right edge is exclusive: x = 0 with width 960 covers 0 to 959. A point on no monitor gives
  // an empty result, not the nearest monitor.
  EXPECT_EQ(screens::monitor_at({{0, 0, 960, 1080}}, 960, 10), std::nullopt);
}

TEST_F(Windows, CaptureExclusionListFollowsTheWindow) {
  EXPECT_EQ(window_capture::set_excluded(std::nullopt, window_capture::Exclusion::Exclude).error(), "no native window");
  GtkWidget* bar = popup(0, 0, 100, 30);
  gtk_widget_show(bar);
  recorder_bar::hide_from_capture(NativeWindow{bar}, "recorder bar");
  auto list = window_capture::excluded();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "recorder bar");
  EXPECT_EQ(list[0].x_window, platform::x_window(NativeWindow{bar}));
  // Without this, two ids of 0 would satisfy the comparison above.
  EXPECT_NE(list[0].x_window, 0u);
  // Nothing asks for removal, so destroying the window has to take its entry off the list. `bar`
  // keeps the old address, which then serves to check that a destroyed window is refused.
  gtk_widget_destroy(bar);
  EXPECT_TRUE(window_capture::excluded().empty());
  EXPECT_EQ(window_capture::set_excluded(NativeWindow{bar}, window_capture::Exclusion::Exclude).error(),
            "the native window went away");

  recorder_bar::hide_from_capture_now(std::nullopt, "pin");
  EXPECT_NE(log_text().find("pin: no native handle, it will appear in captures\n"), std::string::npos);
}

}  // namespace
