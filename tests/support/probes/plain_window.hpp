// The window the drag and drop probes share: undecorated, placed and sized from the arguments
// X Y W H (argv[1] to argv[4]), printing "shown" once it is on screen.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

inline GtkWidget* plain_window(char** argv) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("shown\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  return window;
}

// text/uri-list as the only target.
inline GtkTargetList* uri_targets() {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  return targets;
}
