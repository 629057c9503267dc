// A window that takes dropped files, for the end-to-end drag tests: drop_window X Y W H puts a
// plain window there that accepts text/uri-list drops with the copy action and prints
// "dropped: URI" for every URI it receives. Prints "shown" once it is on screen.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: drop_window X Y W H\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_set_target_list(window, targets);
  g_signal_connect(
      window, "drag-data-received",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) std::printf("dropped: %s\n", *u);
        std::fflush(stdout);
        g_strfreev(uris);
      }),
      nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("shown\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
