/*
 * Shows the tray through a GtkStatusIcon and turns a tray::Menu into GTK menu widgets. A menu is
 * built recursively, one GtkMenu per level, with one accelerator group shared by all levels. A new
 * menu replaces the whole widget tree instead of changing its items. The tray object is the data
 * of its own signal handlers, so it must stay at one address and cut them off before it releases
 * the icon.
 */
#include "platform/gtk/tray_fallback.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform {
namespace {

constexpr int MENU_PICTURE_PX = 18;

// The pixbuf does not copy the pixels it is given, so it gets a private copy, which its release
// callback frees. `rgba` must hold `height` rows of `width * 4` bytes: at 18 pixels wide a row is
// 72 bytes. The caller owns the returned reference.
GdkPixbuf* pixbuf_of(const tray::Picture& p) {
  auto* copy = static_cast<guchar*>(g_memdup2(p.rgba.data(), p.rgba.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height, p.width * 4,
      [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

// Each known bit is mapped on its own and others are dropped: SHIFT with CONTROL gives 1 | 4 = 5.
GdkModifierType gdk_mods(std::uint32_t m) {
  unsigned out = 0;
  if (m & hotkeys::SHIFT) out |= GDK_SHIFT_MASK;
  if (m & hotkeys::CONTROL) out |= GDK_CONTROL_MASK;
  if (m & hotkeys::ALT) out |= GDK_MOD1_MASK;
  if (m & hotkeys::SUPER) out |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(out);
}

GtkWidget* make_menu(const tray::Menu& menu, GtkAccelGroup* accels) {
  GtkWidget* widget = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(widget), accels);
  // Decided for this level alone: one entry with a picture gives its neighbours an image too,
  // while the entries of a submenu are checked in their own call.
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
        // The item owns a copy of the id, since the entry it came from need not live as long as
        // the widget.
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

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class StatusIconTray : public TrayFallback {
 public:
  StatusIconTray(const tray::Picture& icon, const tray::Menu& menu, const std::optional<std::string>& title) {
    icon_ = gtk_status_icon_new();
    gtk_status_icon_set_name(icon_, "kinbolt");
    gtk_status_icon_set_title(icon_, "Kinbolt");
    set_icon(icon);
    set_title(title);
    set_menu(menu);
    // Either button opens the menu, as on a StatusNotifier panel.
    g_signal_connect(icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                       // The activate signal carries neither button nor time, so the first button
                       // and the time of the current event stand in for them.
                       static_cast<StatusIconTray*>(self)->popup(1, gtk_get_current_event_time());
                     }),
                     this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint button, guint time, gpointer self) {
                       static_cast<StatusIconTray*>(self)->popup(button, time);
                     }),
                     this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~StatusIconTray() override {
    // Comes first, so that no signal reaches this object while it is being torn down.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
  }

  void set_menu(const tray::Menu& menu) override {
    // A menu that is open closes with its old state; the next click shows the new one.
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    menu_ = tray_menu_widget(menu);
    // GtkMenu shows its items here but not itself, so this does not open the menu.
    gtk_widget_show_all(menu_);
  }

  void set_icon(const tray::Picture& icon) override {
    // An empty picture keeps the icon that is already set.
    if (icon.rgba.empty()) return;
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
  }

  void set_title(const std::optional<std::string>& title) override {
    std::string tip = title ? "Kinbolt " + *title : "Kinbolt";
    gtk_status_icon_set_tooltip_text(icon_, tip.c_str());
  }

  bool embedded() const override { return gtk_status_icon_is_embedded(icon_) != FALSE; }

 private:
  void popup(guint button, guint time) {
    if (menu_ == nullptr) return;
    // `icon_` goes along as the data of the positioning function, which needs it to place the menu
    // at the icon.
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

GtkWidget* tray_menu_widget(const tray::Menu& menu) {
  GtkAccelGroup* accels = gtk_accel_group_new();
  GtkWidget* widget = make_menu(menu, accels);
  // The menu took its own reference to the group, so the group lives on with the widgets.
  g_object_unref(accels);
  return widget;
}

std::unique_ptr<TrayFallback> make_tray_fallback(const tray::Picture& icon, const tray::Menu& menu,
                                                 const std::optional<std::string>& title) {
  return std::make_unique<StatusIconTray>(icon, menu, title);
}

}  // namespace platform
