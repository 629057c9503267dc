/*
 * Lists the applications that handle a content type, opens a file with one of them, puts a file on
 * the clipboard, and shows a popup menu that reports which entry was taken. The id that share_apps
 * returns is what launch_with_file looks up again. The clipboard contents and the menu outlive the
 * call that starts them, so each hands a heap object to GTK together with a function that frees
 * it.
 */
#include "platform/share_menu.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

// Belongs to one popup and is freed with its menu widget. `picked` stays empty unless an item is
// activated.
struct MenuState {
  std::function<void(std::optional<std::size_t>)> chosen;
  std::optional<std::size_t> picked;
  bool reported = false;
};

// Reached from the idle step after the menu closes and again when the menu is finalised, which
// covers a menu that goes away without that step. The flag is set before the callback runs, so a
// nested or later call returns at once.
void report(MenuState* state) {
  if (state->reported) return;
  state->reported = true;
  if (state->chosen) state->chosen(state->picked);
}

// Takes ownership of the error: the text is copied before the free, and the caller must not use
// the pointer afterwards.
std::string error_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

struct UriList {
  std::string uri;
};

void give_uris(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* list = static_cast<UriList*>(owner);
  if (info == 1) {
    std::string copied = "copy\n" + list->uri;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(copied.data()),
                           static_cast<gint>(copied.size()));
    return;
  }
  std::string text = list->uri + "\r\n";
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void drop_uris(GtkClipboard*, gpointer owner) { delete static_cast<UriList*>(owner); }

}  // namespace

std::vector<ShareApp> share_apps(std::string_view content_type) {
  std::vector<ShareApp> out;
  std::string type(content_type);
  GList* all = g_app_info_get_all_for_type(type.c_str());
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(info);
    // An application without an id is left out, because launch_with_file could not find it again.
    if (id == nullptr || !g_app_info_should_show(info)) continue;
    out.push_back(ShareApp{id, g_app_info_get_display_name(info)});
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

std::expected<void, std::string> launch_with_file(const std::string& app_id, const std::filesystem::path& file) {
  GAppInfo* info = nullptr;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr && info == nullptr; l = l->next) {
    const char* id = g_app_info_get_id(G_APP_INFO(l->data));
    // The extra reference keeps the match alive when the list and its references are released
    // below.
    if (id != nullptr && app_id == id) info = G_APP_INFO(g_object_ref(l->data));
  }
  g_list_free_full(all, g_object_unref);
  if (info == nullptr) return std::unexpected("no application " + app_id);
  GFile* gfile = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, gfile);
  GError* error = nullptr;
  gboolean launched = g_app_info_launch(info, files, nullptr, &error);
  g_list_free(files);
  g_object_unref(gfile);
  g_object_unref(info);
  if (!launched) return std::unexpected(error_message(error));
  return {};
}

std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& file) {
  GFile* gfile = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(gfile);
  g_object_unref(gfile);
  auto* list = new UriList{uri};
  g_free(uri);
  static const GtkTargetEntry TARGETS[] = {{const_cast<char*>("text/uri-list"), 0, 0},
                                           {const_cast<char*>("x-special/gnome-copied-files"), 0, 1}};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // On success GTK owns `list` and calls drop_uris once the contents are replaced. On failure it
  // calls neither function, so `list` is deleted here.
  if (!gtk_clipboard_set_with_data(clipboard, TARGETS, 2, give_uris, drop_uris, list)) {
    delete list;
    return std::unexpected(std::string("the clipboard refused the file"));
  }
  // A null target list means that a clipboard manager may store all the formats, so the entry can
  // outlive this program.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

// Returns as soon as the menu is up; the choice arrives later through `chosen`, empty if the menu
// closed without one. After an error return `chosen` is not called.
std::expected<void, std::string> popup_menu(NativeWindow window, MenuRect below,
                                            const std::vector<std::string>& entries,
                                            std::function<void(std::optional<std::size_t>)> chosen) {
  auto* toplevel = static_cast<GtkWidget*>(window.handle);
  if (toplevel == nullptr || !GTK_IS_WINDOW(toplevel)) return std::unexpected(std::string("no window"));
  GtkWidget* view = GTK_IS_BIN(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
  GtkWidget* anchor_widget = view != nullptr ? view : toplevel;
  GdkWindow* gdk_window = gtk_widget_get_window(anchor_widget);
  if (gdk_window == nullptr) return std::unexpected(std::string("the window is not on screen"));

  GtkWidget* menu = gtk_menu_new();
  auto* state = new MenuState{std::move(chosen), std::nullopt, false};
  g_object_set_data_full(G_OBJECT(menu), "kinbolt-share", state, [](gpointer p) {
    auto* s = static_cast<MenuState*>(p);
    report(s);
    delete s;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(entries[i].c_str());
    // Stored plus one, because index 0 would be a null pointer, which GObject treats as no data;
    // the handler subtracts it again.
    g_object_set_data(G_OBJECT(item), "kinbolt-index", GSIZE_TO_POINTER(i + 1));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       auto* s = static_cast<MenuState*>(data);
                       s->picked = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "kinbolt-index")) - 1;
                     }),
                     state);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // An item's activation follows the menu's deactivation: decide once the loop is idle again.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // The idle step holds its own reference, so the menu is still a valid object
                     // when it runs. The report comes before the destroy and the unref, which can
                     // free the state.
                     g_idle_add(
                         +[](gpointer m) -> gboolean {
                           report(static_cast<MenuState*>(g_object_get_data(G_OBJECT(m), "kinbolt-share")));
                           gtk_widget_destroy(GTK_WIDGET(m));
                           g_object_unref(m);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell));
                   }),
                   nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor_widget, nullptr);
  GdkRectangle rect{static_cast<int>(below.x), static_cast<int>(below.y), std::max(1, static_cast<int>(below.width)),
                    std::max(1, static_cast<int>(below.height))};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

}  // namespace platform
