#include "platform/folder_chooser.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform {
namespace {

struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The file name, not the URI or a display name: the bytes the file system uses.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  auto done = std::move(pending->done);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(std::move(folder));
}

// Centres the chooser over its parent, kept inside the monitor that holds the parent's centre
// (the toolkit's own placement can take the wrong monitor when monitors are set up by RandR).
void centre_on(GtkWindow* chooser, GtkWindow* parent) {
  int px = 0, py = 0, pw = 0, ph = 0, w = 0, h = 0;
  gtk_window_get_position(parent, &px, &py);
  gtk_window_get_size(parent, &pw, &ph);
  gtk_window_get_size(chooser, &w, &h);
  const int cx = px + pw / 2, cy = py + ph / 2;
  int x = cx - w / 2, y = cy - h / 2;
  if (auto all = monitors()) {
    for (const auto& m : *all) {
      if (cx < m.x || cy < m.y || cx >= m.x + m.w || cy >= m.y + m.h) continue;
      x = std::clamp(x, m.x, std::max(m.x, m.x + m.w - w));
      y = std::clamp(y, m.y, std::max(m.y, m.y + m.h - h));
      break;
    }
  }
  gtk_window_move(chooser, x, y);
}

}  // namespace

// The toolkit's own chooser, so that it can be placed over the window that asked for it (on
// that window's monitor, whatever the window manager does) and carry a title of its own.
void choose_folder(NativeWindow parent, std::function<void(std::optional<std::string>)> done) {
  GtkWindow* window = parent ? GTK_WINDOW(parent.handle) : nullptr;
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new("Select a Folder", window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_window_set_modal(GTK_WINDOW(chooser), window != nullptr);
  if (window != nullptr) {
    gtk_widget_realize(chooser);
    centre_on(GTK_WINDOW(chooser), window);
  } else {
    gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER);
  }
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace platform
