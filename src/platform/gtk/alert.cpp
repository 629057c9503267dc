#include "platform/alert.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "diag/diag.hpp"
#include "util/main_thread.hpp"

namespace platform {
namespace {
// The alerts being shown, innermost last (main thread only).
std::vector<GtkDialog*>& shown() {
  static auto* list = new std::vector<GtkDialog*>();
  return *list;
}
}  // namespace

void end_alerts() {
  if (!main_thread::is_current()) {
    main_thread::post(end_alerts);
    return;
  }
  // Answered as if the window were closed, which is the alert's cancel answer.
  for (GtkDialog* dialog : std::vector<GtkDialog*>(shown())) gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
}

int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
  if (!main_thread::is_current()) {
    diag::log("alert off the main thread, not shown: " + title + ": " + text);
    return buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kinbolt");
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), 1000 + static_cast<int>(i));
  }
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1000);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Without a window manager the focus can only be given once the window is mapped.
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
                     return FALSE;
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
  shown().push_back(GTK_DIALOG(dialog));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::erase(shown(), GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Escape and the window's close give no button: -1, which the caller takes as its cancel.
  return response >= 1000 ? response - 1000 : -1;
}

}  // namespace platform
