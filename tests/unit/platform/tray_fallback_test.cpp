/*
 * Turns a small tray menu into GTK widgets and checks what a user would see of it. The menu holds
 * a plain entry with a shortcut, a separator, and a submenu with one disabled entry, so each
 * position in the widget list stands for one kind of entry. The checks read the finished widgets
 * back through GTK's own queries, going down into the submenu in the same way, and need an X
 * server for that.
 */
#include "platform/gtk/tray_fallback.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "x_display.hpp"

namespace {

std::vector<GtkWidget*> items_of(GtkWidget* menu) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  // The list is a new one that the caller frees, but the widgets in it still belong to the menu,
  // so the pointers returned are good only until the menu is destroyed.
  for (GList* l = children; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return out;
}

TEST(TrayFallbackMenu, EntriesAsToolkitMenuItems) {
  if (!x_display::ready()) GTEST_SKIP() << "no X server for window tests";
  tray::MenuEntry area;
  area.id = "capture-area";
  // The underscore is there on purpose: read as a mnemonic it would vanish from the label.
  area.text = "Capture_Area";
  area.shortcut = hotkeys::Shortcut{hotkeys::CONTROL | hotkeys::SHIFT, GDK_KEY_2};
  area.picture = "area";
  tray::MenuEntry separator;
  separator.kind = tray::MenuEntry::Kind::Separator;
  tray::MenuEntry pin;
  pin.id = "pin-last";
  pin.text = "Pin Last Capture";
  pin.enabled = false;
  tray::MenuEntry more_entry;
  more_entry.kind = tray::MenuEntry::Kind::Submenu;
  more_entry.text = "More";
  // The braces copy pin, so it has to be filled in completely before this line.
  more_entry.children = {pin};
  tray::Menu menu = {area, separator, more_entry};
  GtkWidget* widget = platform::tray_menu_widget(menu);
  auto items = items_of(widget);
  ASSERT_EQ(items.size(), 3u);

  // The label as it stands (no mnemonic), its shortcut shown, a picture even where the entry has
  // none of its own, so the titles line up.
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Capture_Area");
  GtkAccelGroup* accels = gtk_menu_get_accel_group(GTK_MENU(widget));
  ASSERT_NE(accels, nullptr);
  guint found = 0;
  // The array returned belongs to the accelerator group and must not be freed; found is its
  // length.
  GtkAccelGroupEntry* entries =
      gtk_accel_group_query(accels, GDK_KEY_2, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), &found);
  ASSERT_EQ(found, 1u);
  EXPECT_TRUE(entries[0].key.accel_flags & GTK_ACCEL_VISIBLE);
  // Finding the group's closure among those of the first item proves that the shortcut activates
  // this item and not another one in the same group.
  GList* closures = gtk_widget_list_accel_closures(items[0]);
  EXPECT_NE(g_list_find(closures, entries[0].closure), nullptr);
  g_list_free(closures);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_NE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[0])), nullptr);
  EXPECT_NE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[2])), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS

  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));

  GtkWidget* more = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[2]));
  ASSERT_NE(more, nullptr);
  auto inner = items_of(more);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(inner[0])), "Pin Last Capture");
  EXPECT_FALSE(gtk_widget_get_sensitive(inner[0]));
  EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
  // Last, because the items and the submenu checked above go with the menu.
  gtk_widget_destroy(widget);
}

}  // namespace
