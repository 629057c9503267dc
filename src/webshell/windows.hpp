// Windows by label: every window is a web view showing one built-in page, created by the
// module that owns it and found again by its label. Call these on the main thread, except
// `emit_to` and `emit_all`, which may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/extension/frame_message.hpp"

namespace webshell::windows {

enum class Kind { Normal, Popup };  // a popup is override-redirect: no frame, no window manager
enum class Visibility { Hidden, Shown };
enum class Decorations { Native, None };
enum class Backdrop { Opaque, Transparent };
enum class Taskbar { Show, Skip };
enum class Resizing { Resizable, Fixed };
enum class Stacking { Normal, AlwaysOnTop };

struct Options {
  std::string title = "Kinbolt";
  int width = 800;
  int height = 600;
  std::optional<int> x;  // else centred by the window manager
  std::optional<int> y;
  Kind kind = Kind::Normal;
  Visibility visibility = Visibility::Hidden;
  Decorations decorations = Decorations::Native;
  Backdrop backdrop = Backdrop::Opaque;
  Taskbar taskbar = Taskbar::Show;
  Resizing resizing = Resizing::Resizable;
  Stacking stacking = Stacking::Normal;
  bool autoplay = false;  // media may play without a gesture (the player's view)
  // The window leaves its page undrawn until `draw_page`, while the page starts and paints as in
  // any window shown: for a window made off screen ahead of its use (see `draw_page`).
  bool hold_page = false;
  // The smallest inner size the user can resize the window to.
  std::optional<int> min_width;
  std::optional<int> min_height;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Creates a window under a new label showing a page of the asset origin ("settings.html",
// "overlay.html?display=1&gen=3"). Fails when the label is taken.
std::expected<void, std::string> open(std::string_view label, std::string_view page, const Options& options);

// Gives an open window another label and loads another page in it, as closing it and opening a
// new one would, without making a new web view: the engine keeps some 20 KB of every view ever
// made, so a window opened and closed again and again (an overlay per capture) is reused. The old
// label ends as if its window were destroyed (its page's rights, listeners and waiters go with
// it), and the document still shown can call nothing until the new one has replaced it. The
// window keeps its place, size and visibility, and `hold_page` holds the new page as the option
// does. With an empty page the window keeps its document, silenced and going nowhere. Fails when
// the window is unknown or the new label taken.
std::expected<void, std::string> reuse(std::string_view label, std::string_view new_label, std::string_view page,
                                       bool hold_page);

bool exists(std::string_view label);
std::vector<std::string> labels();

std::expected<void, std::string> show(std::string_view label);
std::expected<void, std::string> hide(std::string_view label);
std::expected<void, std::string> focus(std::string_view label);
// Asks the window to close, as its close button does: a close the page or the core took
// over is turned into the close-requested event; otherwise the window is destroyed.
std::expected<void, std::string> close(std::string_view label);
std::expected<void, std::string> destroy(std::string_view label);
std::expected<void, std::string> set_title(std::string_view label, std::string_view title);
// The window made with `hold_page` draws its page from now on. Held, the window draws all but its
// page: drawing a page that has not sent its first frame yet makes the engine hold the main
// thread (every window's drawing and every command) until that frame comes, up to half a second.
std::expected<void, std::string> draw_page(std::string_view label);
std::expected<std::string, std::string> title(std::string_view label);
std::expected<bool, std::string> is_fullscreen(std::string_view label);
std::expected<bool, std::string> is_visible(std::string_view label);
std::expected<void, std::string> toggle_maximize(std::string_view label);
// Moves the window with the pointer, from the last button press inside it.
std::expected<void, std::string> start_dragging(std::string_view label);
std::expected<Geometry, std::string> geometry(std::string_view label);
// The page address the view shows now.
std::expected<std::string, std::string> url(std::string_view label);

// Hands the window's page a frozen frame held in a sealed memory file `fd` (the descriptor stays
// the caller's); the page's web process maps it (extension/frame_message.hpp).
std::expected<void, std::string> send_frame(std::string_view label, const extension::FrameMessage& frame, int fd);

// Events to pages: `name` with a JSON payload, to one window label or to every window.
// A page hears what it listens to (see the shell's `plugin:event|listen`).
void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload);
void emit_all(std::string_view name, const nlohmann::json& payload);

// The shell's own events, sent to the window's label when its page listens to them.
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "kinbolt://close-requested";
inline constexpr std::string_view FOCUS_EVENT = "kinbolt://focus";
inline constexpr std::string_view BLUR_EVENT = "kinbolt://blur";

// A core-side take-over of a window's close requests (the editor's, for example).
enum class CloseVerdict { Proceed, Prevent };
void on_close_requested(std::string_view label, std::function<CloseVerdict()> handler);

// Called on the main thread after any window was destroyed, with its label.
void on_destroyed(std::function<void(std::string_view label)> observer);
// Called on the main thread with its label just before any window is made: its page is about to
// start in the web process that every page shares.
void on_making(std::function<void(std::string_view label)> observer);

// Main thread. After one of our windows has gone: the activation policy follows the ordinary
// windows still open.
void settle_activation();

// Shows the window if hidden (from full transparency, unless motion is reduced) and fades it
// in: "window has no native handle" when the window is gone.
std::expected<void, std::string> hud_show(std::string_view label);

// Whether the desktop asks for reduced motion (GTK animations off).
bool reduced_motion();

}  // namespace webshell::windows
