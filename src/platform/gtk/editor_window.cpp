/*
 * Gives a window its minimum size and its file drops, opens the picture chooser and reads files or
 * a PNG from the clipboard, all through GTK 3. A drag over the window passes through four signal
 * handlers that share one DropState: entering asks for the URI list, the list's arrival reports
 * the paths, and a drop asks for the list again and ends the drag when it comes. Dropped files and
 * clipboard files go through the same URI conversion. The chooser returns at once and answers
 * later through its callback, while the clipboard readers wait for their data.
 */
#include "platform/editor_window.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace platform {
namespace {

// An unchecked cast: callers test the window for a handle first.
GtkWindow* gtk_of(NativeWindow w) { return static_cast<GtkWindow*>(w.handle); }

// URIs that name no local file are skipped, so the result can be shorter than the list, or empty.
// The caller still owns the array and frees it.
std::vector<std::filesystem::path> paths_of(gchar** uris) {
  std::vector<std::filesystem::path> out;
  if (uris == nullptr) return out;
  for (gchar** u = uris; *u != nullptr; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file == nullptr) continue;
    out.emplace_back(file);
    g_free(file);
  }
  return out;
}

struct DropState {
  FileDrops drops;
  // True from the first motion until a leave or the drop's data, so that entering is handled once.
  bool inside = false;
  // Tells on_received which request it is answering: the one made on entering or the one made by
  // the drop.
  bool dropping = false;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside) {
    state->inside = true;
    // The paths come with the data; ask for them once on entering.
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  // Answered on every motion, because GTK has been told not to reply for us; without a status the
  // source would take the window as refusing the drop.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Between the drop and its data a leave is not reported, since dropped() will close the drag
  // instead.
  if (!state->inside || state->dropping) return;
  state->inside = false;
  if (state->drops.left) state->drops.left();
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->dropping = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                 gpointer data) {
  auto* state = static_cast<DropState*>(data);
  gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
  auto paths = paths_of(uris);
  g_strfreev(uris);
  // Both requests end here. Only the drop's may finish the drag; the one made on entering just
  // reports what is being carried.
  if (state->dropping) {
    state->dropping = false;
    state->inside = false;
    // The drag is finished before the callback runs, so the source does not wait for whatever is
    // done with the files. The second flag is FALSE because this is a copy: the source must not
    // delete its data.
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (state->drops.dropped) state->drops.dropped(paths);
    return;
  }
  if (state->drops.entered) state->drops.entered(paths);
}

// Recurses through every descendant, internal children included, for a drop site on a child would
// take the drag before the window's own.
void clear_dests(GtkWidget* widget, gpointer) {
  gtk_drag_dest_unset(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), clear_dests, nullptr);
}

}  // namespace

void set_min_size(NativeWindow window, double w_pt, double h_pt) {
  if (!window) return;
  GdkGeometry hints{};
  // Fractions are cut off, so 640.9 becomes 640.
  hints.min_width = static_cast<int>(w_pt);
  hints.min_height = static_cast<int>(h_pt);
  gtk_window_set_geometry_hints(gtk_of(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void take_file_drops(NativeWindow window, FileDrops drops) {
  if (!window) return;
  auto* widget = GTK_WIDGET(gtk_of(window));
  gtk_container_forall(GTK_CONTAINER(widget), clear_dests, nullptr);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  // No default behaviour is asked of GTK, which is why the handlers send the status, request the
  // data and finish the drag themselves.
  gtk_drag_dest_set(widget, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
  auto* state = new DropState{std::move(drops)};
  // The widget owns the state and deletes it along with its other data; the handlers below only
  // borrow it.
  g_object_set_data_full(G_OBJECT(widget), "kinbolt-file-drops", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_received), state);
}

void choose_picture(NativeWindow parent, const std::string& filter_name, const std::vector<std::string>& extensions,
                    const std::optional<std::filesystem::path>& start, std::function<void(Chosen)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Open", parent ? gtk_of(parent) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  for (const auto& e : extensions) {
    // Either case of every letter.
    std::string pattern = "*.";
    for (char c : e) {
      char up = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      // Only a to z get a bracket pair: "png" becomes "*.[pP][nN][gG]", while a digit or a capital
      // stands as it is.
      pattern += up == c ? std::string(1, c) : std::string("[") + c + up + "]";
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  // On the heap because the response comes after this function has returned; the handler takes it
  // over and frees it.
  auto* then = new std::function<void(Chosen)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(Chosen)>> then(static_cast<std::function<void(Chosen)>*>(data));
                     Chosen chosen = std::optional<std::filesystem::path>{};
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                       // Accepted but without a local path is an error, whereas any other response
                       // leaves the empty optional that means nothing was chosen.
                       if (file == nullptr) {
                         chosen = std::unexpected(std::string("the chosen item is not a file on this computer"));
                       } else {
                         chosen = std::optional<std::filesystem::path>(file);
                         g_free(file);
                       }
                     }
                     // Drops the reference taken at creation, so the dialog must not be used after
                     // this; the file name has been read by now.
                     g_object_unref(d);
                     (*then)(std::move(chosen));
                   }),
                   then);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::vector<std::filesystem::path> clipboard_files() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK runs the main loop while it waits, so other handlers may run before this returns.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, uri_list());
  if (data == nullptr) return {};
  gchar** uris = gtk_selection_data_get_uris(data);
  auto paths = paths_of(uris);
  g_strfreev(uris);
  gtk_selection_data_free(data);
  return paths;
}

std::optional<std::vector<std::uint8_t>> clipboard_png() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("image/png"));
  if (data == nullptr) return std::nullopt;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::optional<std::vector<std::uint8_t>> out;
  // The bytes are copied before the selection data is freed. An empty or failed reply gives
  // nullopt, the same as no PNG at all.
  if (bytes != nullptr && length > 0) out.emplace(bytes, bytes + length);
  gtk_selection_data_free(data);
  return out;
}

}  // namespace platform
