// The tray icon "main": its menu, what the items do, the icon's three looks and the text beside
// it, with the recording clock. The menu is a model built afresh on every change; the platform
// host shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/hotkeys.hpp"

namespace tray {

enum class TrayIconKind { Idle = 0, Recording = 1, Paused = 2 };

// Straight-alpha RGBA rows from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::optional<hotkeys::Shortcut> shortcut;  // none when the text does not read
  std::string picture;                        // name of the menu picture; empty for none
  bool enabled = true;
  std::vector<MenuEntry> children;
};
using Menu = std::vector<MenuEntry>;

// What the menu shows, read afresh for every build.
struct MenuInputs {
  hotkeys::Section shortcuts;
  bool has_last_capture = false;
  bool recording = false;
  std::optional<bool> paused;  // none: no recording is active
  bool update_offered = false;
};

// The menu for a given state.
Menu menu_for(const MenuInputs& inputs);

// The menu for the state now: the saved shortcuts and the other parts' answers.
std::expected<Menu, std::string> build_menu();

// Where the tray lives on this desktop (a StatusNotifierItem on Linux). Every method runs on
// the main thread.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Shows the icon (tooltip "Kinbolt") with its menu, opened by a click on the icon.
  virtual std::expected<void, std::string> create(const Picture& icon, const Menu& menu) = 0;
  virtual std::expected<void, std::string> set_menu(const Menu& menu) = 0;
  virtual void set_icon(const Picture& icon) = 0;
  // The text beside the icon; none clears it.
  virtual void set_title(const std::optional<std::string>& title, bool tinted) = 0;
  // Whether the panel and menus are drawn dark: the pictures are tinted to suit. A host may
  // answer from a quicker source at first and call `refresh_tray_icon` when it learns otherwise.
  virtual bool dark() = 0;
};

// Creates the tray with the host (called once by the setup step, on the main thread). The host
// reports chosen items through `on_menu_event`.
std::expected<void, std::string> build_tray(std::unique_ptr<TrayHost> host);

// Rebuilds the menu and puts it on the tray; any thread.
void refresh_tray();

// A recording started (true) or ended (false); main thread.
void update_tray_for_recording(bool recording);

// Shows the picture of a kind; any thread.
void set_tray_icon(TrayIconKind kind);

// Draws the icon's picture afresh, for a host whose answer to `dark()` changed; any thread.
void refresh_tray_icon();

// Posts the text beside the icon to the main thread and returns at once.
void set_tray_title(std::optional<std::string> title, bool tinted);

// A menu item was chosen (main thread).
void on_menu_event(std::string_view id);

// Tells the user that a tray action failed, in an error notice.
void tray_failed(const std::string& title, const std::string& text);

// The generation of the recording clock: every start or end of a recording adds 1.
inline std::atomic<std::uint64_t> RECORDING_CLOCK{0};

// Starts the clock thread for a generation.
void start_recording_clock(std::uint64_t generation);

// The clock's text for an elapsed time: "0:05", "59:59", "1:00:00".
std::string clock_text(double elapsed_s);

// The tray pictures, drawn for a panel that the desktop's theme says is dark or light. The
// theme does not always tell (a dark top bar over a light theme), so each carries an outline in
// the opposite tone and reads on either.
Picture tray_image(TrayIconKind kind, bool dark);
// Starts drawing the idle pictures on threads of their own, so that the tray has them when it is
// built; any thread, once.
void draw_ahead();
// The menu pictures: grey, which reads on light and dark menus alike; "stop" in rose and
// "update" in teal.
Picture menu_picture(std::string_view name, int size_px);

}  // namespace tray
