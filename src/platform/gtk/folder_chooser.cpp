#include "platform/folder_chooser.hpp"

#include <gtk/gtk.h>

namespace platform {
namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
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
  g_object_unref(pending->chooser);
  delete pending;
  done(std::move(folder));
}

}  // namespace

void choose_folder(NativeWindow parent, std::function<void(std::optional<std::string>)> done) {
  GtkWindow* window = parent ? GTK_WINDOW(parent.handle) : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), window != nullptr);
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace platform
