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
  for (GList* l = children; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return out;
}

GtkAccelLabel* accel_label_of(GtkWidget* item) {
  GtkAccelLabel* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(item),
      [](GtkWidget* w, gpointer out) {
        if (GTK_IS_ACCEL_LABEL(w)) *static_cast<GtkAccelLabel**>(out) = GTK_ACCEL_LABEL(w);
      },
      &found);
  return found;
}

TEST(TrayFallbackMenu, EntriesAsToolkitMenuItems) {
  if (!x_display::ready()) GTEST_SKIP() << "no X server for window tests";
  tray::Menu menu = {
      {.id = "capture-area",
       .text = "Capture_Area",
       .shortcut = hotkeys::Shortcut{hotkeys::CONTROL | hotkeys::SHIFT, GDK_KEY_2},
       .picture = "area"},
      {.kind = tray::MenuEntry::Kind::Separator},
      {.kind = tray::MenuEntry::Kind::Submenu,
       .text = "More",
       .children = {{.id = "pin-last", .text = "Pin Last Capture", .enabled = false}}},
  };
  GtkWidget* widget = platform::tray_menu_widget(menu);
  auto items = items_of(widget);
  ASSERT_EQ(items.size(), 3u);

  // The label as it stands (no mnemonic), its shortcut shown, a picture even where the entry has
  // none of its own, so the titles line up.
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Capture_Area");
  GtkAccelLabel* accel = accel_label_of(items[0]);
  ASSERT_NE(accel, nullptr);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(accel, &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_2));
  EXPECT_EQ(mods, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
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
  gtk_widget_destroy(widget);
}

}  // namespace
