// A window of printed text for the end-to-end text-capture tests:
//   text_window X Y W H [--dark] LINE...
// puts an override-redirect window at that place showing each LINE on a row of its own, in a
// large sans-serif face, dark on white (light on dark with --dark). A LINE holding a tab is a
// table row: the part before the tab in a left column, the part after it in a right column far
// apart. Prints "shown" once it has been drawn and stays until killed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: text_window X Y W H [--dark] LINE...\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  int first = 5;
  bool dark = false;
  if (std::string(argv[5]) == "--dark") {
    dark = true;
    ++first;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = std::string("* { font-family: 'DejaVu Sans'; font-size: 26px; } window { background: ") +
                      (dark ? "#15171c" : "#ffffff") + "; } label { color: " + (dark ? "#f4f4f4" : "#111111") + "; }";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 18);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 260);
  gtk_widget_set_margin_start(grid, 40);
  gtk_widget_set_margin_top(grid, 40);
  for (int i = first; i < argc; ++i) {
    std::string line = argv[i];
    auto tab = line.find('\t');
    int row = i - first;
    if (tab == std::string::npos) {
      GtkWidget* label = gtk_label_new(line.c_str());
      gtk_widget_set_halign(label, GTK_ALIGN_START);
      gtk_grid_attach(GTK_GRID(grid), label, 0, row, 2, 1);
    } else {
      GtkWidget* left = gtk_label_new(line.substr(0, tab).c_str());
      GtkWidget* right = gtk_label_new(line.substr(tab + 1).c_str());
      gtk_widget_set_halign(left, GTK_ALIGN_START);
      gtk_widget_set_halign(right, GTK_ALIGN_START);
      gtk_grid_attach(GTK_GRID(grid), left, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), right, 1, row, 1, 1);
    }
  }
  gtk_container_add(GTK_CONTAINER(window), grid);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                     static bool told = false;
                     if (!told) {
                       told = true;
                       g_timeout_add(
                           100,
                           [](gpointer) -> gboolean {
                             std::printf("shown\n");
                             std::fflush(stdout);
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                     }
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
