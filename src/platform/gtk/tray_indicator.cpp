/*
 * Publishes the tray icon and its menu through an AppIndicator, and holds back queued callbacks
 * until the panel has had time to read them. Pictures travel as PNG files: each is stored under a
 * name made from its pixels, and the panel gets that name and the folder. `create` must come
 * first, because the setters use the indicator it makes; it also starts the timers that release
 * the queue. The queue and its flag are plain globals without a lock.
 */
#include "platform/tray_indicator.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <vector>

#include "diag/diag.hpp"
#include "util/folders.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What waits for the icon to be registered with the panel (main thread only).
constexpr guint REGISTER_LIMIT_MS = 2000;
constexpr guint SETTLE_MS = 250;
// Becomes true after the time limit as well, so it does not prove that a panel is there.
bool g_registered = false;
std::vector<std::function<void()>> g_after_registered;

// Both the settle timer and the limit timer can end here; the later one finds an empty queue. The
// flag is set and the queue moved out before the steps run, so a step that calls
// after_tray_registered runs its callback at once and does not change the vector being walked.
void run_after_registered() {
  g_registered = true;
  auto waiting = std::move(g_after_registered);
  g_after_registered.clear();
  for (auto& then : waiting) then();
}

constexpr int MENU_PICTURE_PX = 18;

// The pixbuf uses the buffer it is given without copying it, so it gets a duplicate that is freed
// along with it; `p` may go away after the call.
GdkPixbuf* pixbuf_of(const tray::Picture& p) {
  auto* copy = static_cast<guchar*>(g_memdup2(p.rgba.data(), p.rgba.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height, p.width * 4,
      [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

// Bits other than these four are ignored: CONTROL with ALT gives 4 | 8 = 12.
GdkModifierType gdk_mods(std::uint32_t m) {
  unsigned out = 0;
  if (m & hotkeys::SHIFT) out |= GDK_SHIFT_MASK;
  if (m & hotkeys::CONTROL) out |= GDK_CONTROL_MASK;
  if (m & hotkeys::ALT) out |= GDK_MOD1_MASK;
  if (m & hotkeys::SUPER) out |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(out);
}

// The icon host reads pictures from files: ours go to a private folder, named by content.
std::optional<fs::path> icon_folder() {
  std::optional<fs::path> base;
  // A runtime folder of /run/user/1000 leads to /run/user/1000/kinbolt/tray, while the cache
  // folder gets "tray" directly below it.
  if (auto run = folders::runtime_dir()) {
    base = *run / "kinbolt";
  } else if (auto cache = folders::cache_dir()) {
    base = *cache;
  }
  if (!base) return std::nullopt;
  auto dir = *base / "tray";
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(base->c_str(), 0700);
  // This test decides, not the error code of the creation, so a folder left from an earlier run is
  // accepted.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// The same pixels give the same name in a later run too, which lets icon_file reuse a file that is
// already there.
std::string content_name(const tray::Picture& p) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (auto b : p.rgba) h = (h ^ b) * 1099511628211ull;
  return fmt::format("kinbolt-tray-{:016x}", h);
}

class IndicatorTray : public tray::TrayHost {
 public:
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  std::expected<void, std::string> create(const tray::Picture& icon, const tray::Menu& menu) override {
    folder_ = icon_folder();
    // A picture that cannot be stored does not stop the tray: the indicator is then made with an
    // empty icon name.
    auto name = icon_file(icon);
    indicator_ = app_indicator_new("kinbolt", name.value_or("").c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return std::unexpected(std::string("the tray icon could not be made"));
    // The icon name has neither path nor extension, so the panel needs this folder to find the
    // file.
    if (folder_) app_indicator_set_icon_theme_path(indicator_, folder_->c_str());
    if (name) app_indicator_set_icon_full(indicator_, name->c_str(), "Kinbolt");
    app_indicator_set_title(indicator_, "Kinbolt");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                       if (!connected || g_registered) return;
                       // The panel reads the new item's icon, title and menu right after it
                       // registered: the waiting steps (some of which hold the main thread for a
                       // while) start once it has had time to.
                       g_timeout_add(
                           SETTLE_MS,
                           [](gpointer) -> gboolean {
                             run_after_registered();
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                     }),
                     nullptr);
    // Without a panel to register with, the waiting steps run after a while all the same.
    g_timeout_add(
        REGISTER_LIMIT_MS,
        [](gpointer) -> gboolean {
          run_after_registered();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    // An indicator is not rendered without a menu, so the menu comes last, when the icon, title
    // and signal handler are in place.
    return set_menu(menu);
  }

  std::expected<void, std::string> set_menu(const tray::Menu& menu) override {
    GtkAccelGroup* accels = gtk_accel_group_new();
    GtkWidget* widget = make_menu(menu, accels);
    g_object_unref(accels);
    gtk_widget_show_all(widget);
    // The indicator takes over the new, floating menu and drops its reference to the earlier one,
    // so nothing is destroyed by hand here.
    app_indicator_set_menu(indicator_, GTK_MENU(widget));
    return {};
  }

  void set_icon(const tray::Picture& icon) override {
    // If the file cannot be written, the current icon stays.
    if (auto name = icon_file(icon)) app_indicator_set_icon_full(indicator_, name->c_str(), "Kinbolt");
  }

  // A StatusNotifierItem label is plain text: it takes the host's colour, tinted or not.
  void set_title(const std::optional<std::string>& title, bool) override {
    // The joined string is a temporary that lives until the call returns. No title clears the
    // label; a title "5" is passed as " 5".
    app_indicator_set_label(indicator_, title ? (" " + *title).c_str() : "", "");
  }

  bool dark() override {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    // Lower case lets "Adwaita-dark" and "Foo-Dark" both match below. The unsigned parameter
    // matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefer_dark || name.find("dark") != std::string::npos;
  }

 private:
  std::optional<std::string> icon_file(const tray::Picture& icon) {
    if (!folder_) return std::nullopt;
    auto name = content_name(icon);
    auto path = *folder_ / (name + ".png");
    std::error_code ec;
    if (fs::exists(path, ec)) return name;
    // Written under a second name and then renamed within the same folder, so a file under the
    // final name is a finished one. Without this, a write cut short would be taken as valid by the
    // exists test above.
    auto temp = *folder_ / (name + ".png.part");
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      diag::log(std::string("tray icon could not be written: ") + (error != nullptr ? error->message : "not saved"));
      g_clear_error(&error);
      return std::nullopt;
    }
    fs::rename(temp, path, ec);
    if (ec) return std::nullopt;
    return name;
  }

  GtkWidget* make_menu(const tray::Menu& menu, GtkAccelGroup* accels) {
    GtkWidget* widget = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(widget), accels);
    // Submenus are scanned in their own recursive call, so a picture here does not indent the
    // titles there.
    bool pictures = std::any_of(menu.begin(), menu.end(), [](const auto& e) { return !e.picture.empty(); });
    for (const auto& entry : menu) {
      GtkWidget* item = nullptr;
      if (entry.kind == tray::MenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        item = gtk_image_menu_item_new_with_label(entry.text.c_str());
        // Without a picture of its own an item still gets an empty one, so the titles line up.
        if (!entry.picture.empty() || pictures) {
          GdkPixbuf* pixbuf = pixbuf_of(tray::menu_picture(entry.picture, MENU_PICTURE_PX));
          gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(pixbuf));
          gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
          g_object_unref(pixbuf);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.shortcut) {
          gtk_widget_add_accelerator(item, "activate", accels, entry.shortcut->key, gdk_mods(entry.shortcut->modifiers),
                                     GTK_ACCEL_VISIBLE);
        }
        if (entry.kind == tray::MenuEntry::Kind::Submenu) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(entry.children, accels));
        } else {
          // The copy is freed with the item, so a click can still read the id after the tray::Menu
          // is gone.
          g_object_set_data_full(G_OBJECT(item), "kinbolt-id", g_strdup(entry.id.c_str()), g_free);
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer) {
                             auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "kinbolt-id"));
                             if (id != nullptr) tray::on_menu_event(id);
                           }),
                           nullptr);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    }
    return widget;
  }

  AppIndicator* indicator_ = nullptr;
  std::optional<fs::path> folder_;
};

}  // namespace

std::unique_ptr<tray::TrayHost> make_indicator_tray() { return std::make_unique<IndicatorTray>(); }

// Runs `then` before returning if the wait is over; otherwise queues it, and queued steps run in
// the order they were added. The timers that empty the queue are started in IndicatorTray::create.
void after_tray_registered(std::function<void()> then) {
  if (g_registered) {
    then();
    return;
  }
  g_after_registered.push_back(std::move(then));
}

}  // namespace platform
