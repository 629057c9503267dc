// A window that takes dropped files, for the end-to-end drag tests: drop_window X Y W H puts a
// plain window there that accepts text/uri-list drops with the copy action and prints
// "dropped: URI" for every URI it receives. Prints "shown" once it is on screen.
#include <cstdio>

#include "plain_window.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: drop_window X Y W H\n");
    return 2;
  }
  GtkWidget* window = plain_window(argv);
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_set_target_list(window, uri_targets());
  g_signal_connect(
      window, "drag-data-received",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) std::printf("dropped: %s\n", *u);
        std::fflush(stdout);
        g_strfreev(uris);
      }),
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
