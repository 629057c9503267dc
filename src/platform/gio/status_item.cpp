// The tray as a StatusNotifierItem with its menu exported over dbusmenu, written on GDBus: the
// item registers with the desktop's watcher without building a toolkit widget, so the toolkit's
// settings and theme are not read before the icon shows.
#include "platform/gio/status_item.hpp"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "capture/png.hpp"
#include "diag/diag.hpp"
#include "platform/gtk/tray_fallback.hpp"
#include "platform/tray_indicator.hpp"
#include "platform/x11/xsettings.hpp"
#include "util/folders.hpp"

namespace platform {

namespace status_item {

// Lists the modifiers in a fixed order and the key last: Control+Shift+A gives Control, Shift, a.
// A key without a name adds an empty string, so the list is never empty.
std::vector<std::string> shortcut_keys(const hotkeys::Shortcut& shortcut) {
  std::vector<std::string> keys;
  if (shortcut.modifiers & hotkeys::CONTROL) keys.emplace_back("Control");
  if (shortcut.modifiers & hotkeys::ALT) keys.emplace_back("Alt");
  if (shortcut.modifiers & hotkeys::SHIFT) keys.emplace_back("Shift");
  if (shortcut.modifiers & hotkeys::SUPER) keys.emplace_back("Super");
  // Accelerators are shown by their lower-case key, as the toolkit keeps them.
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(shortcut.key));
  keys.emplace_back(name != nullptr ? name : "");
  return keys;
}

// In a dbusmenu label a single underscore marks the access key, so each one is doubled to show as
// itself: a_b becomes a__b.
std::string menu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Only the keys found in the text replace those in the hint passed in, so calling it file after
// file layers them, later files winning. Text that does not parse leaves the hint as it was.
ThemeHint read_settings_ini(std::string_view text, ThemeHint before) {
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    constexpr const char* GROUP = "Settings";
    if (gchar* name = g_key_file_get_string(file, GROUP, "gtk-theme-name", nullptr)) {
      before.theme_name = name;
      g_free(name);
    }
    // FALSE alone could also mean a missing or unreadable value; the error tells these apart.
    GError* error = nullptr;
    gboolean dark = g_key_file_get_boolean(file, GROUP, "gtk-application-prefer-dark-theme", &error);
    if (error == nullptr) {
      before.prefer_dark = dark != FALSE;
    } else {
      // The toolkit also takes a number here.
      g_clear_error(&error);
      // With the key missing this fails as well, and the earlier preference stays.
      gint number = g_key_file_get_integer(file, GROUP, "gtk-application-prefer-dark-theme", &error);
      if (error == nullptr) before.prefer_dark = number != 0;
      g_clear_error(&error);
    }
  }
  g_key_file_free(file);
  return before;
}

// Either sign is enough: a preference for dark, or a theme name containing "dark" in any case,
// such as Adwaita-Dark. A preference of false does not overrule the name, and an empty hint counts
// as light.
bool looks_dark(const ThemeHint& hint) {
  if (hint.prefer_dark.value_or(false)) return true;
  std::string name = hint.theme_name.value_or("");
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 may be as plain char.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("dark") != std::string::npos;
}

// Merges the settings files from the weakest to the strongest. With system folders A and B in that
// order, B is read first, then A, then the user's folder.
ThemeHint settings_files_hint() {
  std::vector<std::filesystem::path> files;
  // The first system folder counts most, so it is read last of them; the user's file last of all.
  const gchar* const* system = g_get_system_config_dirs();
  std::vector<std::filesystem::path> dirs;
  for (auto* d = system; d != nullptr && *d != nullptr; ++d) dirs.emplace_back(*d);
  std::reverse(dirs.begin(), dirs.end());
  dirs.emplace_back(g_get_user_config_dir());
  ThemeHint hint;
  for (const auto& dir : dirs) {
    std::ifstream in(dir / "gtk-3.0" / "settings.ini", std::ios::binary);
    // A folder without the file is skipped and changes nothing.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hint = read_settings_ini(text, hint);
  }
  return hint;
}

}  // namespace status_item

namespace {

namespace fs = std::filesystem;

// What waits for the icon to be registered with the panel (main thread only).
constexpr guint REGISTER_LIMIT_MS = 2000;
// Counted from the watcher's positive answer, not from the start.
constexpr guint SETTLE_MS = 250;
// Becomes true once and is never reset. It means that the wait at the start is over, which also
// happens when no panel was found.
bool g_registered = false;
// Steps handed over before that moment, in the order in which they will run.
std::vector<std::function<void()>> g_after_registered;

// Runs the waiting steps once. The flag is set and the list moved away first, so a step that calls
// after_tray_registered gets its own step run at once instead of changing the list being walked.
void run_after_registered() {
  if (g_registered) return;
  g_registered = true;
  auto waiting = std::move(g_after_registered);
  g_after_registered.clear();
  for (auto& then : waiting) then();
}

constexpr int MENU_PICTURE_PX = 18;
// 96 / 0.0254 is 3779.5, rounded up.
constexpr std::uint32_t PIXELS_PER_METRE = 3780;  // 96 dots an inch
// The watcher is given this path and reads the item there, so the object has to be exported before
// it is registered.
constexpr const char* ITEM_PATH = "/StatusNotifierItem/kinbolt";
constexpr const char* MENU_PATH = "/StatusNotifierItem/kinbolt/menu";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against these signatures before a handler runs. The format strings
// in the handlers and the types of the property values must therefore change together with this
// text.
constexpr const char* INTROSPECTION = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg type="u" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="NewIconThemePath"><arg type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// The icon host reads pictures from files: ours go to a private folder, named by content.
std::optional<fs::path> icon_folder() {
  // Under the runtime folder we use a subfolder of our own, while the cache folder is taken as it
  // is. That base, not only the tray folder in it, is then limited to the user.
  std::optional<fs::path> base;
  if (auto run = folders::runtime_dir()) {
    base = *run / "kinbolt";
  } else if (auto cache = folders::cache_dir()) {
    base = *cache;
  }
  if (!base) return std::nullopt;
  auto dir = *base / "tray";
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(base->c_str(), 0700);
  // Creation errors are not looked at by themselves: what counts is whether the folder is there
  // now.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// The same pixels give the same name, which lets icon_file reuse a file already written and
// set_icon recognise an unchanged icon. The unsigned product wraps around by definition, and the
// hash is padded to 16 hex digits.
std::string content_name(const tray::Picture& p) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (auto b : p.rgba) h = (h ^ b) * 1099511628211ull;
  return fmt::format("kinbolt-tray-{:016x}", h);
}

// A failure is logged here, so callers just go on without the picture.
std::optional<std::vector<std::uint8_t>> png_of(const tray::Picture& p) {
  auto png = png::encode(p.rgba.data(), p.rgba.size(), static_cast<std::uint32_t>(p.width),
                         static_cast<std::uint32_t>(p.height), png::Colour::Rgba, PIXELS_PER_METRE);
  if (!png) {
    diag::log("tray picture could not be encoded: " + png.error());
    return std::nullopt;
  }
  return std::move(*png);
}

// One entry of the exported menu. Entry 0 is the root; the others are numbered depth first.
struct Node {
  std::string action;         // what `tray::on_menu_event` is told; empty for separators and submenus
  // The struct does not release this itself; clear_nodes does. Moving nodes when the vector grows
  // is therefore harmless.
  GVariant* props = nullptr;  // a{sv}, owned
  // Indices into nodes_, which are also the ids used on the bus.
  std::vector<int> children;
};

// Keeps one tray icon alive on either of two routes: the bus item that a watcher shows, or the
// system tray icon when there is no watcher. The newest icon, menu and title are stored as well as
// published, so the fallback can be built from them later. Bus callbacks and timers get a raw
// pointer to this object.
class StatusItem : public tray::TrayHost {
 public:
  // Also cleans up after a create that stopped halfway: ids still 0 and null pointers mark what
  // was never set up. The connection is released after the watch and the objects that live on it.
  ~StatusItem() override {
    fallback_.reset();
    clear_nodes();
    if (bus_ != nullptr) {
      if (watch_ != 0) g_bus_unwatch_name(watch_);
      if (item_id_ != 0) g_dbus_connection_unregister_object(bus_, item_id_);
      if (menu_id_ != 0) g_dbus_connection_unregister_object(bus_, menu_id_);
      g_object_unref(bus_);
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }

  // The order matters: both objects are exported and the icon and menu are filled in before the
  // watch starts, because a panel may read them as soon as it learns the path. An early error
  // return leaves the cleaning up to the destructor.
  std::expected<void, std::string> create(const tray::Picture& icon, const tray::Menu& menu) override {
    GError* error = nullptr;
    // The application's own connection: it is open already.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) return failed("the session bus could not be reached", error);
    info_ = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
    if (info_ == nullptr) return failed("the tray's bus interfaces could not be read", error);
    // The null entry is the property setter: everything exported is read-only.
    static const GDBusInterfaceVTable item_table = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_table = {on_menu_call, on_menu_property, nullptr, {}};
    item_id_ = g_dbus_connection_register_object(
        bus_, ITEM_PATH, g_dbus_node_info_lookup_interface(info_, ITEM_INTERFACE), &item_table, this, nullptr, &error);
    if (item_id_ == 0) return failed("the tray item could not be put on the bus", error);
    menu_id_ = g_dbus_connection_register_object(
        bus_, MENU_PATH, g_dbus_node_info_lookup_interface(info_, MENU_INTERFACE), &menu_table, this, nullptr, &error);
    if (menu_id_ == 0) return failed("the tray menu could not be put on the bus", error);

    // Without a folder the theme path and the icon name stay empty, and creation still succeeds.
    folder_ = icon_folder();
    if (folder_) theme_path_ = folder_->string();
    icon_ = icon;
    // If the file cannot be written the name is empty, and a later set_icon may still supply one.
    icon_name_ = icon_file(icon).value_or("");
    // This makes the menu's revision 1 before any panel can ask for it.
    if (auto made = set_menu(menu); !made) return made;

    // Registered with the watcher whenever one is there: now, and again after a panel restarts.
    watch_ = g_bus_watch_name_on_connection(bus_, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                            on_watcher_vanished, this, nullptr);
    // Without a panel to register with, the icon goes to an old-style system tray, and the
    // waiting steps run all the same.
    g_timeout_add(
        REGISTER_LIMIT_MS,
        [](gpointer data) -> gboolean {
          // Runs 2 s after the start in either case. If the watcher answers at 1900 ms, its settle
          // timer would fire at 2150 ms, but this one starts the waiting steps at 2000 ms and the
          // later call does nothing.
          auto* self = static_cast<StatusItem*>(data);
          // From now on a vanished watcher brings up the fallback at once.
          self->waited_ = true;
          if (!self->on_panel_) self->show_fallback();
          self->registered();
          return G_SOURCE_REMOVE;
        },
        this);
    return {};
  }

  // The menu is put into its exported form when a panel first asks for it, not before the icon
  // registers: its pictures take a while to draw.
  std::expected<void, std::string> set_menu(const tray::Menu& menu) override {
    // Stored apart from pending_, which is dropped once exported, so a fallback made later still
    // has the menu.
    menu_ = menu;
    if (fallback_) fallback_->set_menu(menu);
    pending_ = menu;
    // The revision rises with each menu; together with parent 0 in the signal it tells the panel
    // that its whole layout is out of date.
    ++revision_;
    emit(MENU_PATH, MENU_INTERFACE, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    return {};
  }

  void set_icon(const tray::Picture& icon) override {
    icon_ = icon;
    if (fallback_) fallback_->set_icon(icon);
    auto name = icon_file(icon);
    // The name stands for the content, so an equal name means nothing to announce. If the file
    // could not be written, the previous icon stays.
    if (!name || *name == icon_name_) return;
    icon_name_ = *name;
    emit(ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr);
  }

  // A StatusNotifierItem label is plain text: it takes the host's colour, tinted or not.
  void set_title(const std::optional<std::string>& title, bool) override {
    title_ = title;
    if (fallback_) fallback_->set_title(title);
    // The space sets the text off from the icon: "3:05" becomes " 3:05". No title gives an empty
    // label.
    label_ = title ? " " + *title : "";
    emit(ITEM_PATH, ITEM_INTERFACE, "XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
  }

  bool dark() override {
    // Until the toolkit's settings are read (after the icon shows), its settings files and the
    // desktop's settings service say.
    if (!toolkit_read_) {
      // Worked out once and kept, so a change to the settings files is not noticed during this
      // phase.
      if (!quick_dark_) {
        // The settings service's theme counts over the files' one, as in the toolkit.
        auto hint = status_item::settings_files_hint();
        if (auto published = x11::published_theme_name()) hint.theme_name = *published;
        quick_dark_ = status_item::looks_dark(hint);
      }
      return *quick_dark_;
    }
    GtkSettings* settings = gtk_settings_get_default();
    // Without toolkit settings the earlier answer stands, or light if there is none.
    if (settings == nullptr) return quick_dark_.value_or(false);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // The theme name comes back as a copy that we own, hence the g_free below.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    status_item::ThemeHint hint{theme != nullptr ? std::optional<std::string>(theme) : std::nullopt,
                                prefer_dark != FALSE};
    g_free(theme);
    return status_item::looks_dark(hint);
  }

 private:
  // Builds the error text and frees the GLib error, which may be null.
  static std::expected<void, std::string> failed(const std::string& what, GError* error) {
    std::string text = what + (error != nullptr ? std::string(": ") + error->message : std::string());
    g_clear_error(&error);
    return std::unexpected(text);
  }

  // Ends the wait at the start and is reached from both timers; the first one to get here does the
  // work and later calls return at once.
  void registered() {
    if (g_registered) return;
    // The toolkit's settings also hear from the desktop's settings service, which the files do not
    // tell: the icon is drawn again if they disagree.
    bool before = dark();
    // This switches dark() from the quick guess to the toolkit's settings, so the calls before and
    // after it can differ. The icon is refreshed before the waiting steps run.
    toolkit_read_ = true;
    if (dark() != before) tray::refresh_tray_icon();
    run_after_registered();
  }

  void show_fallback() {
    // The watcher may vanish more than once; one fallback is enough.
    if (fallback_) return;
    diag::log("no StatusNotifier watcher on the bus: the tray icon goes to the system tray");
    fallback_ = make_tray_fallback(icon_, menu_, title_);
  }

  // A panel that goes away leaves the icon in the system tray, if there is one, until another
  // watcher comes.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    // GLib also calls this right after the watch starts if nobody owns the name. waited_ keeps
    // that first call from showing the fallback before the 2 s are over.
    auto* self = static_cast<StatusItem*>(data);
    self->on_panel_ = false;
    if (self->waited_) self->show_fallback();
  }

  // Called for each new owner of the name, so a restarted panel gets the item registered again.
  // The call is asynchronous and does not hold up the main thread.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    g_dbus_connection_call(
        bus, WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem", g_variant_new("(s)", ITEM_PATH),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // on_panel_ stays false, so if the start timer has not fired yet it will still put up
          // the fallback.
          if (reply == nullptr) {
            diag::log(std::string("the tray icon could not be registered: ") + error->message);
            g_clear_error(&error);
            return;
          }
          g_variant_unref(reply);
          auto* item = static_cast<StatusItem*>(self);
          item->on_panel_ = true;
          // The system tray icon goes only after the watcher has accepted the item, so the user is
          // not left without an icon in between.
          if (item->fallback_) {
            diag::log("the tray icon is registered with the StatusNotifier watcher: the system tray icon is removed");
            item->fallback_.reset();
          }
          // The panel reads the new item's icon, title and menu right after it registered: the
          // waiting steps (some of which hold the main thread for a while) start once it has had
          // time to.
          g_timeout_add(
              SETTLE_MS,
              [](gpointer self) -> gboolean {
                // After a panel restart this finds the wait already over and does nothing.
                static_cast<StatusItem*>(self)->registered();
                return G_SOURCE_REMOVE;
              },
              self);
        },
        self);
  }

  // Sends to every listener on the bus, as no destination is given, and takes over args. Without a
  // connection the floating value has to be sunk and released here, or it would leak.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    if (bus_ == nullptr) {
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, args, nullptr);
  }

  // Turns the menu given last into nodes, if that has not been done yet. Ids start again from 0 on
  // each rebuild, so ids from an earlier layout no longer hold, which LayoutUpdated has already
  // told the panel.
  void ensure_nodes() {
    if (!pending_) return;
    clear_nodes();
    // The root has to be first, since its index 0 is the id that panels start from.
    nodes_.push_back(Node{});
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    // The builder returns a floating reference; sinking it makes it ours until clear_nodes.
    nodes_[0].props = g_variant_ref_sink(g_variant_builder_end(&root));
    // An assignment evaluates its right side first, so nodes_[0] is looked up only after
    // add_entries has grown the vector.
    nodes_[0].children = add_entries(*pending_);
    pending_.reset();
  }

  // The one place that releases the properties; clearing the vector alone would leak them.
  void clear_nodes() {
    for (auto& n : nodes_) {
      if (n.props != nullptr) g_variant_unref(n.props);
    }
    nodes_.clear();
  }

  // Appends a menu's entries and everything below them, and returns the ids of this level only.
  // For A, a submenu S with B and C, then D, the ids are A 1, S 2, B 3, C 4, D 5, and the result
  // is 1, 2, 5.
  std::vector<int> add_entries(const tray::Menu& menu) {
    std::vector<int> ids;
    // Decided for each level by itself: pictures in a submenu do not indent its parent.
    bool pictures = std::any_of(menu.begin(), menu.end(), [](const auto& e) { return !e.picture.empty(); });
    for (const auto& entry : menu) {
      // The id is the index of the node pushed next, so it must be taken before the push.
      int id = static_cast<int>(nodes_.size());
      ids.push_back(id);
      nodes_.push_back(Node{});
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      if (entry.kind == tray::MenuEntry::Kind::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        // A separator gets no action, which makes clicked ignore it.
        nodes_[id].props = g_variant_ref_sink(g_variant_builder_end(&props));
        continue;
      }
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(status_item::menu_label(entry.text).c_str()));
      // Only the exception is sent, as dbusmenu takes an entry to be enabled by default.
      if (!entry.enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
      // Without a picture of its own an item still gets an empty one, so the titles line up.
      if (!entry.picture.empty() || pictures) {
        // If the picture cannot be encoded, the entry goes out without one.
        if (const auto* png = menu_png(entry.picture)) {
          // The array copies the bytes, so it does not depend on the cached PNG.
          g_variant_builder_add(&props, "{sv}", "icon-data",
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png->data(), png->size(), 1));
        }
      }
      if (entry.shortcut) {
        // One combination of keys.
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_open(&shortcut, G_VARIANT_TYPE("as"));
        // The type is a list of combinations, each a list of key names, so a single shortcut is a
        // list inside a list.
        for (const auto& k : status_item::shortcut_keys(*entry.shortcut))
          g_variant_builder_add(&shortcut, "s", k.c_str());
        g_variant_builder_close(&shortcut);
        g_variant_builder_add(&props, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
      }
      if (entry.kind == tray::MenuEntry::Kind::Submenu) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      }
      // Reached by index rather than through a kept reference, as pushes may move the nodes.
      nodes_[id].props = g_variant_ref_sink(g_variant_builder_end(&props));
      if (entry.kind == tray::MenuEntry::Kind::Submenu) {
        // Not into the node itself: the call adds nodes and may move the vector.
        auto children = add_entries(entry.children);
        nodes_[id].children = std::move(children);
      } else {
        // Only plain entries carry an action; a click on a submenu does nothing here.
        nodes_[id].action = entry.id;
      }
    }
    return ids;
  }

  // Each picture is drawn once and kept for the life of the item. Map entries do not move when
  // others are added, so the returned pointer stays valid. A failure is not stored and is tried
  // again next time.
  const std::vector<std::uint8_t>* menu_png(const std::string& name) {
    auto found = menu_pngs_.find(name);
    if (found == menu_pngs_.end()) {
      auto png = png_of(tray::menu_picture(name, MENU_PICTURE_PX));
      if (!png) return nullptr;
      found = menu_pngs_.emplace(name, std::move(*png)).first;
    }
    return &found->second;
  }

  // Makes sure that the icon's file exists and returns its name without the .png, as the host
  // looks it up by name in the theme path. None means that there is no folder or that the file
  // could not be made.
  std::optional<std::string> icon_file(const tray::Picture& icon) {
    if (!folder_) return std::nullopt;
    auto name = content_name(icon);
    auto path = *folder_ / (name + ".png");
    std::error_code ec;
    // The name is derived from the pixels, so an existing file needs no rewriting.
    if (fs::exists(path, ec)) return name;
    auto png = png_of(icon);
    if (!png) return std::nullopt;
    // Written under a temporary name in the same folder and then renamed, so the host does not see
    // a half-written icon. The process id keeps two running instances off each other's file.
    auto temp = *folder_ / fmt::format("{}.png.{}.part", name, ::getpid());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      // This also catches a file that could not be opened, since the stream has then already
      // failed.
      if (!out.flush()) {
        diag::log("tray icon could not be written: " + temp.string());
        fs::remove(temp, ec);
        return std::nullopt;
      }
    }
    // The block above has closed the file by now, so the complete picture gets the final name.
    fs::rename(temp, path, ec);
    if (ec) return std::nullopt;
    return name;
  }

  // The a{sv} of a node, with only the names asked for (all when none are).
  GVariant* props_of(const Node& node, GVariant* names) const {
    // This returns the node's own reference, while the end of the method returns a new floating
    // one. Both are right for a caller that puts the value straight into a container: it adds a
    // reference to the first and takes over the second.
    if (names == nullptr || g_variant_n_children(names) == 0) return node.props;
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, node.props);
    // The key is borrowed from the dictionary, but the value is a new reference and is released in
    // each round.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      bool wanted = false;
      for (gsize i = 0; i < g_variant_n_children(names) && !wanted; ++i) {
        const gchar* name = nullptr;
        g_variant_get_child(names, i, "&s", &name);
        wanted = g_strcmp0(name, key) == 0;
      }
      if (wanted) g_variant_builder_add(&out, "{sv}", key, value);
      g_variant_unref(value);
    }
    return g_variant_builder_end(&out);
  }

  // Builds an entry with its descendants. Depth 0 gives the entry without children, 1 adds its
  // direct children (each called with 0), and a negative depth, passed on as -1, gives the whole
  // tree. The id is not checked here: callers test it with known(), and child ids come from
  // add_entries.
  GVariant* layout_of(int id, int depth, GVariant* names) const {
    const Node& node = nodes_[static_cast<std::size_t>(id)];
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : node.children) {
        g_variant_builder_add(&children, "v", layout_of(child, depth < 0 ? -1 : depth - 1, names));
      }
    }
    // The tuple takes over the properties and ends the children's builder.
    return g_variant_new("(i@a{sv}av)", id, props_of(node, names), &children);
  }

  // Must hold before an id from the bus is used as an index. The test for negatives comes first
  // because the cast would turn them into huge numbers.
  bool known(int id) const { return id >= 0 && static_cast<std::size_t>(id) < nodes_.size(); }

  // A click on an entry: the action runs after the panel has had its answer.
  void clicked(int id) {
    // The root, separators and submenus have no action, so clicks on them end here.
    if (!known(id) || nodes_[static_cast<std::size_t>(id)].action.empty()) return;
    // Copied to the heap because the nodes may be rebuilt before the idle step runs; the step owns
    // the copy and frees it.
    auto* action = new std::string(nodes_[static_cast<std::size_t>(id)].action);
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::string> action(static_cast<std::string*>(data));
          tray::on_menu_event(*action);
          return G_SOURCE_REMOVE;
        },
        action);
  }

  // Answers the panel's menu calls. Each branch must complete the invocation exactly once, with a
  // value or an error: a second answer would use a freed invocation, and none would leave the
  // panel waiting.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* args, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    // Done before any id is looked at, so ids are checked against the newest menu and not the one
    // before it.
    self->ensure_nodes();
    std::string_view name = method;
    if (name == "GetLayout") {
      gint parent = 0;
      gint depth = -1;
      GVariant* names = nullptr;
      // The names come as a reference of our own, which both ways out of this branch release.
      g_variant_get(args, "(ii@as)", &parent, &depth, &names);
      if (!self->known(parent)) {
        g_variant_unref(names);
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d",
                                              parent);
        return;
      }
      // Must come before the names are released, as the filter reads them.
      GVariant* layout = self->layout_of(parent, depth, names);
      g_variant_unref(names);
      // The nodes are up to date at this point, so they match the revision announced by
      // LayoutUpdated.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", self->revision_, layout));
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(args, "(@ai@as)", &ids, &names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      // Unknown ids are left out of the answer without an error.
      auto add = [&](int id) {
        if (self->known(id)) {
          g_variant_builder_add(&out, "(i@a{sv})", id,
                                self->props_of(self->nodes_[static_cast<std::size_t>(id)], names));
        }
      };
      // An empty list asks for all entries, the root included.
      if (g_variant_n_children(ids) == 0) {
        for (std::size_t i = 0; i < self->nodes_.size(); ++i) add(static_cast<int>(i));
      } else {
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
          gint id = 0;
          g_variant_get_child(ids, i, "i", &id);
          add(id);
        }
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint id = 0;
      const gchar* key = nullptr;
      g_variant_get(args, "(i&s)", &id, &key);
      // The lookup gives a new reference, which is released after the answer has taken its own.
      GVariant* value = self->known(id)
                            ? g_variant_lookup_value(self->nodes_[static_cast<std::size_t>(id)].props, key, nullptr)
                            : nullptr;
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", key);
        return;
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      // The two nulls skip the event's data and its time, which are not used.
      g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
      bool found = self->known(id);
      // Other events on a known entry are accepted and have no effect.
      if (found && g_strcmp0(event, "clicked") == 0) self->clicked(id);
      if (!found) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
        return;
      }
      g_dbus_method_invocation_return_value(call, nullptr);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(args, "(a(isvu))", &events);
      GVariantBuilder missing;
      g_variant_builder_init(&missing, G_VARIANT_TYPE("ai"));
      gint id = 0;
      const gchar* event = nullptr;
      // The event name is borrowed from args, which outlives this loop, so it is not freed.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        // Unknown ids are collected for the answer while the remaining events are still carried
        // out.
        if (!self->known(id)) {
          g_variant_builder_add(&missing, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0) {
          self->clicked(id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &missing));
    } else if (name == "AboutToShow") {
      // The menu is rebuilt as its state changes: nothing to update before it opens.
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      // A null builder stands for an empty array: nothing needs updating and no id is reported as
      // missing.
      g_dbus_method_invocation_return_value(call, g_variant_new("(aiai)", nullptr, nullptr));
    } else {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }
  }

  // These values do not depend on the menu, so no nodes are built for them.
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
    std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // GDBus expects an error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // The icon's own click opens the menu (ItemIsMenu): its methods have nothing more to do.
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           GDBusMethodInvocation* call, gpointer) {
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  // Values are read from the object at each request, so changing a field and emitting its signal
  // is all that an update takes.
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    std::string_view name = property;
    // An empty list of the right type. The icon is offered through its name and theme path, not as
    // pixels on the bus.
    auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("kinbolt");
    if (name == "Title") return g_variant_new_string("Kinbolt");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return g_variant_new_string(self->theme_path_.c_str());
    if (name == "IconName") return g_variant_new_string(self->icon_name_.c_str());
    if (name == "IconAccessibleDesc") return g_variant_new_string("Kinbolt");
    if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName" ||
        name == "AttentionAccessibleDesc" || name == "XAyatanaLabelGuide") {
      return g_variant_new_string("");
    }
    // The fields are icon name, pictures, title and text; only the title is filled.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "Kinbolt", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
    if (name == "XAyatanaLabel") return g_variant_new_string(self->label_.c_str());
    if (name == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // For this and the two ids below, 0 means not registered, which GLib does not hand out as a
  // valid id.
  guint item_id_ = 0;
  guint menu_id_ = 0;
  guint watch_ = 0;
  // None when no private folder could be made; icon_file then writes nothing.
  std::optional<fs::path> folder_;
  std::string theme_path_;
  // The published name without an extension, empty until a file has been written.
  std::string icon_name_;
  std::string label_;
  std::optional<tray::Menu> pending_;  // the menu given last, not yet exported
  // What the system tray icon shows when no watcher is there.
  tray::Picture icon_;
  // The newest menu, kept even after pending_ has been exported.
  tray::Menu menu_;
  std::optional<std::string> title_;
  std::unique_ptr<TrayFallback> fallback_;
  bool on_panel_ = false;  // registered with the watcher there now
  bool waited_ = false;    // the wait for a watcher at start is over
  // Indexed by dbusmenu id, and empty until the first menu call arrives.
  std::vector<Node> nodes_;
  // Encoded menu pictures by name, kept across menu rebuilds so that they are not drawn again.
  std::map<std::string, std::vector<std::uint8_t>> menu_pngs_;
  // Rises by one with each set_menu and is sent along with the layout.
  guint revision_ = 0;
  // Set at the end of the start's wait; dark() asks the toolkit only after that.
  bool toolkit_read_ = false;
  // The answer from files and settings service, empty until dark() is first asked.
  std::optional<bool> quick_dark_;
};

}  // namespace

// Nothing reaches the bus until create is called on the result.
std::unique_ptr<tray::TrayHost> make_indicator_tray() { return std::make_unique<StatusItem>(); }

// Queues a step until the start's wait is over. After that the step runs at once, before this
// function returns, so callers must be ready for either. Main thread only, as the list has no
// lock.
void after_tray_registered(std::function<void()> then) {
  if (g_registered) {
    then();
    return;
  }
  g_after_registered.push_back(std::move(then));
}

}  // namespace platform
