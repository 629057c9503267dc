// A window that drags files, for the end-to-end drop tests: drag_source X Y W H FILE... puts a
// plain window there; a drag started in it with the left button offers the files as
// text/uri-list with the copy action. Prints "shown" once it is on screen, and "ended" when a
// drag is over.
#include <cstdio>
#include <string>
#include <vector>

#include "plain_window.hpp"

namespace {
std::vector<std::string> uris;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: drag_source X Y W H FILE...\n");
    return 2;
  }
  for (int i = 5; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = plain_window(argv);
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(window, uri_targets());
  g_signal_connect(window, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     std::vector<gchar*> list;
                     for (auto& u : uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("ended\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
