#include "platform/folder_chooser.hpp"

#include <gtk/gtk.h>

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
  gtk_window_set_position(GTK_WINDOW(chooser), window != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace platform
