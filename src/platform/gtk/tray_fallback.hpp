// The tray for a panel with only an old-style system tray (XEmbed) and no StatusNotifier watcher:
// the same icon as a toolkit status icon, whose click opens the same menu as a toolkit menu.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/tray.hpp"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class TrayFallback {
 public:
  virtual ~TrayFallback() = default;
  virtual void set_menu(const tray::Menu& menu) = 0;
  virtual void set_icon(const tray::Picture& icon) = 0;
  // The text beside the icon on a StatusNotifier panel; here it goes into the tooltip.
  virtual void set_title(const std::optional<std::string>& title) = 0;
  // Whether the icon is embedded in a system tray now.
  virtual bool embedded() const = 0;
};

// Main thread, with the toolkit started. The icon goes away with the object.
std::unique_ptr<TrayFallback> make_tray_fallback(const tray::Picture& icon, const tray::Menu& menu,
                                                 const std::optional<std::string>& title);

// The toolkit menu of a tray menu: pictures, shortcuts shown as accelerators, disabled entries,
// separators and submenus; a chosen item goes to `tray::on_menu_event`. Its own popup window holds
// it until `gtk_widget_destroy`.
GtkWidget* tray_menu_widget(const tray::Menu& menu);

}  // namespace platform
