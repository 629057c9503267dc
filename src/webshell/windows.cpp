#include "webshell/windows.hpp"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "diag/diag.hpp"
#include "platform/egl_none/egl_none.hpp"
#include "platform/modules.hpp"
#include "shell/activation.hpp"
#include "util/main_thread.hpp"
#include "webshell/extension/frame_message.hpp"
#include "webshell/lane.hpp"
#include "webshell/native.hpp"
#include "webshell/view_internal.hpp"

namespace webshell {
namespace internal {
namespace {
std::string label_script(std::string_view label) {
  return "window.__KINBOLT_LABEL__ = " + nlohmann::json(std::string(label)).dump() + ";";
}

struct Registry {
  std::map<std::string, std::unique_ptr<View>, std::less<>> by_label;
  std::uint64_t next_listener = 1;
  std::vector<std::function<void(std::string_view)>> destroyed_observers;
  std::vector<std::function<void(std::string_view)>> making_observers;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

View* find(std::string_view label) {
  auto& r = registry();
  auto it = r.by_label.find(label);
  return it == r.by_label.end() ? nullptr : it->second.get();
}

View* find(WebKitWebView* web) {
  for (auto& [label, view] : registry().by_label) {
    if (view->web == web) return view.get();
  }
  return nullptr;
}

View* find(WebKitUserContentManager* content) {
  for (auto& [label, view] : registry().by_label) {
    if (view->content == content) return view.get();
  }
  return nullptr;
}

std::vector<View*> all_views() {
  std::vector<View*> out;
  for (auto& [label, view] : registry().by_label) out.push_back(view.get());
  return out;
}

namespace {
// The web processes load the module that hands overlay pages their frames (see
// extension/frame_message.hpp). Before any web process starts.
void use_page_module(WebKitWebContext* context) {
  auto folder = platform::modules::folder(extension::FOLDER);
  std::error_code ec;
  if (!folder || !std::filesystem::is_regular_file(*folder / extension::MODULE_FILE, ec)) {
    diag::log(std::string("webshell: the web process module ") + extension::FOLDER + "/" + extension::MODULE_FILE +
              " was not found beside the executable: the selection overlays will get no frozen frame");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
}
}  // namespace

WebKitWebContext* context() {
  static WebKitWebContext* ctx = [] {
    // The pages keep nothing in the engine's stores (no cookies, web storage or cached
    // downloads: their assets come from the program): without a store on disk the network
    // process opens no databases, holds some 3 MB less, and nothing is written to the home.
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    // Pages reach the lane from their first document on; without it they still get JSON commands.
    if (auto lane = lane::start(); !lane) diag::log("webshell: " + lane.error());
    register_schemes(c);
    use_page_module(c);
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return c;
  }();
  return ctx;
}

bool gpu_present() {
  static const bool present = [] {
    if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE"); soft != nullptr && *soft != '\0' && *soft != '0') {
      return false;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return present;
}

namespace {
bool& gl_set_here() {
  static bool set = false;
  return set;
}
// Whether the first web process is still to start with the EGL driver that draws nothing.
bool& web_process_env_pending() {
  static bool pending = false;
  return pending;
}
constexpr const char* EGL_DRIVER_LIST = "__EGL_VENDOR_LIBRARY_FILENAMES";

// The web process opens an EGL display of its own as it starts, and its GTK probes GLX as the
// display opens: on this machine either brings Mesa's software renderer in, with LLVM (some 50 MB
// resident). It starts instead with GTK's GL off and, as its only EGL driver, the one that draws
// nothing (platform/egl_none/egl_none.hpp): it paints its pages on the CPU, as it does without
// compositing anyway. Both are taken back once it has started (`web_process_started`). A driver
// list set by the user stands.
void start_web_process_without_gl() {
  if (std::getenv(EGL_DRIVER_LIST) != nullptr) return;
  auto folder = platform::modules::folder(platform::egl_none::FOLDER);
  std::error_code ec;
  if (!folder || !std::filesystem::is_regular_file(*folder / platform::egl_none::DRIVER_FILE, ec)) {
    diag::log(std::string("webshell: the EGL driver file ") + platform::egl_none::FOLDER + "/" +
              platform::egl_none::DRIVER_FILE + " was not found beside the executable: the web process loads Mesa");
    return;
  }
  setenv(EGL_DRIVER_LIST, (*folder / platform::egl_none::DRIVER_FILE).c_str(), 1);
  web_process_env_pending() = true;
}
}  // namespace

void choose_compositing() {
  // Accelerated compositing pays with a GPU only. Without one Mesa draws it in software: the web
  // process then spends its first hundreds of milliseconds compiling shaders and filling buffers
  // before a window shows its page, and holds some 150 MB more at rest. This WebKit ends its web
  // process when a view's settings turn acceleration off, so the web processes are started
  // without compositing instead (they inherit the environment). A value set by the user stands.
  if (gpu_present()) return;
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Nor does this process need OpenGL, which on such a machine is Mesa's software renderer with
  // LLVM (some 20 MB, and a long load): without compositing the pages arrive as plain pictures.
  // GTK would probe GLX when the display opens; WebKit would offer GPU buffers, and there is no
  // GPU buffer to share. (Naming a non-device file as the render node is not done: the web
  // processes then no longer follow the desktop's appearance.)
  if (std::getenv("GDK_GL") == nullptr) {
    setenv("GDK_GL", "disable", 1);
    gl_set_here() = true;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // WebKit still opens an EGL display here as it starts its first web process, only to learn the
  // GPU's render node, which is empty on such a machine: with no EGL driver to load, the display
  // does not open, the answer is the same, and Mesa stays out of this process.
  if (auto kept = platform::modules::keep_gl_drivers_out(); !kept) diag::log("webshell: " + kept.error());
  start_web_process_without_gl();
}

void display_opened() {
  // GTK has read it; the programs we start get the environment we were given (once the web
  // process, which reads it too, has started).
  if (gl_set_here() && !web_process_env_pending()) unsetenv("GDK_GL");
}

void web_process_started() {
  if (!web_process_env_pending()) return;
  web_process_env_pending() = false;
  unsetenv(EGL_DRIVER_LIST);
  if (gl_set_here()) unsetenv("GDK_GL");
}

acl::Origin origin_of(const View& view) {
  const char* uri = webkit_web_view_get_uri(view.web);
  if (uri == nullptr) return acl::Origin::Remote;
  std::string_view u(uri);
  if (u == ASSET_ORIGIN ||
      (u.starts_with(ASSET_ORIGIN) && u.size() > ASSET_ORIGIN.size() && u[ASSET_ORIGIN.size()] == '/')) {
    return acl::Origin::Local;
  }
  return acl::Origin::Remote;
}

void when_loaded(View& view, std::function<void(bool ok)> done) {
  if (view.load_finished && !webkit_web_view_is_loading(view.web)) {
    done(true);
    return;
  }
  view.on_loaded.push_back(std::move(done));
}

void set_page_scripts(View& view) {
  context();  // the lane starts with the shell's web context
  view.token_fresh = true;
  std::string_view page = view.page_uri;
  bool local = page.starts_with(ASSET_ORIGIN) && page.size() > ASSET_ORIGIN.size() && page[ASSET_ORIGIN.size()] == '/';
  std::string script =
      label_script(view.label) + lane::issue_script(view.label, local ? acl::Origin::Local : acl::Origin::Remote);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_remove_all_scripts(view.content);
  webkit_user_content_manager_add_script(view.content, user_script);
  webkit_user_script_unref(user_script);
}

void show_html(View& view, const std::string& html, const std::string& base) {
  view.page_uri = base;
  view.load_finished = false;
  set_page_scripts(view);
  webkit_web_view_load_html(view.web, html.c_str(), base.c_str());
}

std::uint64_t add_listener(View& view, std::string event, bool window_bound) {
  auto id = registry().next_listener++;
  view.listeners.push_back({id, std::move(event), window_bound});
  return id;
}

void remove_listener(View& view, std::uint64_t id) {
  std::erase_if(view.listeners, [id](const Listener& l) { return l.id == id; });
}

namespace {
std::string without_fragment(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

bool has_listener(const View& view, std::string_view event) {
  return std::any_of(view.listeners.begin(), view.listeners.end(), [&](const Listener& l) { return l.event == event; });
}

void deliver(View& view, std::string_view name, const std::string& payload_json) {
  // The name and the payload travel as arguments, never inside the script's text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", std::string(name).c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(
      view.web, "if (typeof window.__kinbolt_event === 'function') window.__kinbolt_event(name, JSON.parse(payload));",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void emit_now(std::optional<std::string> label, const std::string& name, const std::string& payload) {
  for (View* view : all_views()) {
    bool hears = std::any_of(view->listeners.begin(), view->listeners.end(), [&](const Listener& l) {
      if (l.event != name) return false;
      if (!label) return true;
      return !l.window_bound || view->label == *label;
    });
    if (hears) deliver(*view, name, payload);
  }
}

// ---------------------------------------------------------------- signals
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (view->core_close && view->core_close() == windows::CloseVerdict::Prevent) return TRUE;
  // The shell's own window events reach only the window's own page.
  if (has_listener(*view, windows::CLOSE_REQUESTED_EVENT)) {
    deliver(*view, windows::CLOSE_REQUESTED_EVENT, "null");
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* view = static_cast<View*>(data);
  std::string label = view->label;
  auto waiting = std::move(view->on_loaded);
  auto& r = registry();
  auto it = r.by_label.find(label);
  if (it != r.by_label.end() && it->second.get() == view) {
    lane::revoke(label);
    g_object_unref(view->content);
    r.by_label.erase(it);
  }
  for (auto& w : waiting) w(false);
  for (auto& o : r.destroyed_observers) o(label);
}

void on_active(GObject* window, GParamSpec*, gpointer data) {
  auto* view = static_cast<View*>(data);
  bool active = gtk_window_is_active(GTK_WINDOW(window));
  auto event = std::string(active ? windows::FOCUS_EVENT : windows::BLUR_EVENT);
  if (has_listener(*view, event)) deliver(*view, event, "null");
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    view->last_press =
        Press{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<View*>(data);
  // A new document starts with no listeners: the page registers them again.
  if (event == WEBKIT_LOAD_STARTED) {
    view->listeners.clear();
    view->load_finished = false;
    // Each document gets a token of its own: a reload or a navigation ends the last one's.
    if (!view->token_fresh) set_page_scripts(*view);
    view->token_fresh = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED) view->silenced = false;
  if (event == WEBKIT_LOAD_FINISHED) {
    view->load_finished = true;
    auto waiting = std::move(view->on_loaded);
    for (auto& w : waiting) w(true);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* view = static_cast<View*>(data);
  diag::log("webshell: " + view->label + " could not load " + std::string(uri ? uri : "(none)") + ": " +
            std::string(error ? error->message : "unknown error"));
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* view = static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Only the view's own page: another document would inherit the window's command rights.
    if (uri == nullptr || without_fragment(uri) != without_fragment(view->page_uri)) {
      diag::log("webshell: " + view->label + " refused to navigate to " + std::string(uri ? uri : "(none)"));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A transparent window starts each frame from clear pixels, not from the theme's background.
gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Ends the page's drawing before the engine's while the page is held.
gboolean on_draw_held(GtkWidget*, cairo_t*, gpointer data) { return static_cast<View*>(data)->page_held; }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<View*>(data);
  diag::log("webshell: the page of " + view->label + " ended (" +
            (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended") + ")");
}

}  // namespace
}  // namespace internal

// ================================================================ the public interface
namespace windows {
using internal::View;

namespace {
std::expected<View*, std::string> need(std::string_view label) {
  View* v = internal::find(label);
  if (v == nullptr) return std::unexpected("no window labelled " + std::string(label));
  return v;
}

// The address of one of the pages on the asset origin.
std::string page_address(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(internal::ASSET_ORIGIN) + "/" + std::string(page);
}
}  // namespace

std::expected<void, std::string> open(std::string_view label, std::string_view page, const Options& options) {
  if (internal::find(label) != nullptr) return std::unexpected("a window labelled " + std::string(label) + " exists");
  // The first window brings the engine in; nothing of it runs before.
  if (auto engine = platform::modules::load_web_engine(); !engine) return std::unexpected(engine.error());
  auto& r = internal::registry();
  for (auto& o : r.making_observers) o(label);
  auto view = std::make_unique<View>();
  view->label = std::string(label);
  view->page_uri = page_address(page);

  auto* window = GTK_WINDOW(gtk_window_new(options.kind == Kind::Popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  view->window = window;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.kind == Kind::Popup) gtk_widget_set_size_request(GTK_WIDGET(window), options.width, options.height);
  if (options.x && options.y) gtk_window_move(window, *options.x, *options.y);
  gtk_window_set_decorated(window, options.decorations == Decorations::Native);
  gtk_window_set_resizable(window, options.resizing == Resizing::Resizable);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = options.min_width.value_or(0);
    hints.min_height = options.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_skip_taskbar_hint(window, options.taskbar == Taskbar::Skip);
  gtk_window_set_skip_pager_hint(window, options.taskbar == Taskbar::Skip);
  gtk_window_set_keep_above(window, options.stacking == Stacking::AlwaysOnTop);
  if (options.backdrop == Backdrop::Transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(internal::on_draw_clear), nullptr);
  }

  // One content manager per view: its messages then name the view that sent them.
  view->content = webkit_user_content_manager_new();
  internal::set_page_scripts(*view);
  WebKitWebView* related = nullptr;
  for (auto& [l, other] : r.by_label) {
    related = other->web;
    break;
  }
  // A related view shares its web process and, with it, its context: WebKit refuses to be given both.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", options.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  auto* web =
      related
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         view->content, "website-policies", policies, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", internal::context(),
                                         "user-content-manager", view->content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  view->web = web;
  view->page_held = options.hold_page;
  // Ahead of the view's own drawing; the window and what it draws over its page still draw.
  g_signal_connect(web, "draw", G_CALLBACK(internal::on_draw_held), view.get());
  WebKitSettings* settings = webkit_web_view_get_settings(web);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef KINBOLT_TESTING
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (options.backdrop == Backdrop::Transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web, &clear);
  }
  // Our views never take drops: a dropped file would otherwise be opened as the page.
  gtk_drag_dest_unset(GTK_WIDGET(web));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
  gtk_widget_show(GTK_WIDGET(web));

  View* v = view.get();
  r.by_label.emplace(v->label, std::move(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(internal::on_delete), v);
  g_signal_connect(window, "destroy", G_CALLBACK(internal::on_destroy), v);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(internal::on_active), v);
  g_signal_connect(web, "button-press-event", G_CALLBACK(internal::on_press), v);
  g_signal_connect(web, "load-changed", G_CALLBACK(internal::on_load_changed), v);
  g_signal_connect(web, "decide-policy", G_CALLBACK(internal::on_decide_policy), v);
  g_signal_connect(web, "load-failed", G_CALLBACK(internal::on_load_failed), v);
  g_signal_connect(web, "create", G_CALLBACK(internal::on_create), v);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(internal::on_web_process_terminated), v);
  internal::attach_bridge(*v);

  webkit_web_view_load_uri(web, v->page_uri.c_str());
  // The first view's load has started the web process (and the network process).
  if (related == nullptr) internal::web_process_started();
  if (options.visibility == Visibility::Shown) gtk_widget_show(GTK_WIDGET(window));
  return {};
}

std::expected<void, std::string> reuse(std::string_view label, std::string_view new_label, std::string_view page,
                                       bool hold_page) {
  auto& r = internal::registry();
  auto it = r.by_label.find(label);
  if (it == r.by_label.end()) return std::unexpected("no window labelled " + std::string(label));
  if (label != new_label && internal::find(new_label) != nullptr) {
    return std::unexpected("a window labelled " + std::string(new_label) + " exists");
  }
  auto node = r.by_label.extract(it);
  View& view = *node.mapped();
  std::string old = std::move(view.label);
  lane::revoke(old);
  auto waiting = std::move(view.on_loaded);
  view.on_loaded.clear();
  view.label = std::string(new_label);
  view.listeners.clear();
  view.core_close = nullptr;
  view.last_press = {};
  ++view.fade_generation;
  view.load_finished = false;
  view.page_held = hold_page;
  view.silenced = true;
  node.key() = view.label;
  r.by_label.insert(std::move(node));
  if (page.empty()) {
    // The document stays, with no token and no address it may go to. A load here would race
    // the one of the window's next use: its decision could come after the address had changed.
    view.page_uri.clear();
    webkit_user_content_manager_remove_all_scripts(view.content);
    view.token_fresh = true;
  } else {
    view.page_uri = page_address(page);
    internal::set_page_scripts(view);
    webkit_web_view_load_uri(view.web, view.page_uri.c_str());
  }
  for (auto& w : waiting) w(false);
  for (auto& o : r.destroyed_observers) o(old);
  return {};
}

bool exists(std::string_view label) { return internal::find(label) != nullptr; }

std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (View* v : internal::all_views()) out.push_back(v->label);
  return out;
}

std::expected<void, std::string> show(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  gtk_widget_show((GTK_WIDGET((*v)->window)));
  return {};
}

std::expected<void, std::string> hide(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  gtk_widget_hide(GTK_WIDGET((*v)->window));
  return {};
}

std::expected<void, std::string> focus(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  gtk_window_present((*v)->window);
  gtk_widget_grab_focus(GTK_WIDGET((*v)->web));
  return {};
}

std::expected<void, std::string> close(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  if (gtk_widget_get_realized(GTK_WIDGET((*v)->window))) {
    gtk_window_close((*v)->window);
    return {};
  }
  // GTK ignores a close of a window never shown; ours takes the same path, on the next turn.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> label(static_cast<std::string*>(data));
        if (View* view = internal::find(*label)) {
          if (!internal::on_delete(GTK_WIDGET(view->window), nullptr, view))
            gtk_widget_destroy(GTK_WIDGET(view->window));
        }
        return G_SOURCE_REMOVE;
      },
      new std::string(label));
  return {};
}

std::expected<void, std::string> destroy(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  gtk_widget_destroy(GTK_WIDGET((*v)->window));
  return {};
}

std::expected<void, std::string> set_title(std::string_view label, std::string_view title) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  gtk_window_set_title((*v)->window, std::string(title).c_str());
  return {};
}

std::expected<void, std::string> draw_page(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->page_held) return {};
  (*v)->page_held = false;
  gtk_widget_queue_draw(GTK_WIDGET((*v)->web));
  return {};
}

std::expected<std::string, std::string> title(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  const char* t = gtk_window_get_title((*v)->window);
  return std::string(t ? t : "");
}

std::expected<bool, std::string> is_fullscreen(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*v)->window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<bool, std::string> is_visible(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET((*v)->window)));
}

std::expected<void, std::string> toggle_maximize(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  if (gtk_window_is_maximized((*v)->window)) {
    gtk_window_unmaximize((*v)->window);
  } else {
    gtk_window_maximize((*v)->window);
  }
  return {};
}

std::expected<void, std::string> start_dragging(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  const auto& press = (*v)->last_press;
  if (press.button == 0) return std::unexpected(std::string("no button press to drag from"));
  gtk_window_begin_move_drag((*v)->window, static_cast<gint>(press.button), press.root_x, press.root_y, press.time);
  return {};
}

std::expected<Geometry, std::string> geometry(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  Geometry g;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*v)->window));
  if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET((*v)->window))) {
    gdk_window_get_origin(gdk, &g.x, &g.y);
    g.width = gdk_window_get_width(gdk);
    g.height = gdk_window_get_height(gdk);
  } else {
    gtk_window_get_position((*v)->window, &g.x, &g.y);
    gtk_window_get_size((*v)->window, &g.width, &g.height);
  }
  return g;
}

std::expected<std::string, std::string> url(std::string_view label) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  const char* u = webkit_web_view_get_uri((*v)->web);
  return std::string(u ? u : "");
}

std::expected<void, std::string> send_frame(std::string_view label, const extension::FrameMessage& frame, int fd) {
  auto v = need(label);
  if (!v) return std::unexpected(v.error());
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  // The list holds its own copy of the descriptor, closed with the message.
  if (g_unix_fd_list_append(fds, fd, &error) < 0) {
    std::string why = error ? error->message : "the descriptor could not be copied";
    g_clear_error(&error);
    g_object_unref(fds);
    return std::unexpected(why);
  }
  GVariant* params = g_variant_new(extension::FRAME_PARAMS, static_cast<guint64>(frame.generation), frame.display,
                                   frame.width, frame.height);
  auto name = std::string(extension::FRAME_MESSAGE);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name.c_str(), params, fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page((*v)->web, message, nullptr, nullptr, nullptr);
  return {};
}

void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
  auto run = [label = std::string(label), name = std::string(name), text = payload.dump()] {
    internal::emit_now(label, name, text);
  };
  if (main_thread::is_current()) {
    run();
  } else {
    main_thread::post(std::move(run));
  }
}

void emit_all(std::string_view name, const nlohmann::json& payload) {
  auto run = [name = std::string(name), text = payload.dump()] { internal::emit_now(std::nullopt, name, text); };
  if (main_thread::is_current()) {
    run();
  } else {
    main_thread::post(std::move(run));
  }
}

void on_close_requested(std::string_view label, std::function<CloseVerdict()> handler) {
  if (View* v = internal::find(label)) v->core_close = std::move(handler);
}

void settle_activation() {
  activation::window_closed([](std::string_view label) { return exists(label); });
}

void on_destroyed(std::function<void(std::string_view label)> observer) {
  internal::registry().destroyed_observers.push_back(std::move(observer));
}

void on_making(std::function<void(std::string_view label)> observer) {
  internal::registry().making_observers.push_back(std::move(observer));
}

bool reduced_motion() {
  gboolean animations = TRUE;
  if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

namespace {
constexpr double HUD_FADE_SECONDS = 0.14;

struct Fade {
  std::string label;
  std::uint64_t generation;
  double from;
  double to;
  gint64 start_us;
  double seconds;
};

gboolean fade_step(gpointer data) {
  auto* fade = static_cast<Fade*>(data);
  View* v = internal::find(fade->label);
  if (v == nullptr || v->fade_generation != fade->generation) {
    delete fade;
    return G_SOURCE_REMOVE;
  }
  double t = std::min(1.0, static_cast<double>(g_get_monotonic_time() - fade->start_us) / (fade->seconds * 1e6));
  gtk_widget_set_opacity(GTK_WIDGET(v->window), fade->from + (fade->to - fade->from) * t);
  if (t >= 1.0) {
    delete fade;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}
}  // namespace

std::expected<void, std::string> hud_show(std::string_view label) {
  View* v = internal::find(label);
  if (v == nullptr || v->window == nullptr) return std::unexpected(std::string("window has no native handle"));
  bool reduced = reduced_motion();
  GtkWidget* w = GTK_WIDGET(v->window);
  if (!gtk_widget_get_visible(w)) {
    gtk_widget_set_opacity(w, reduced ? 1.0 : 0.0);
    gtk_widget_show(w);
  }
  ++v->fade_generation;
  if (reduced) {
    gtk_widget_set_opacity(w, 1.0);
    return {};
  }
  auto* fade =
      new Fade{v->label, v->fade_generation, gtk_widget_get_opacity(w), 1.0, g_get_monotonic_time(), HUD_FADE_SECONDS};
  g_timeout_add(16, fade_step, fade);
  return {};
}

}  // namespace windows

namespace native {
GtkWindow* window(std::string_view label) {
  auto* v = internal::find(label);
  return v ? v->window : nullptr;
}
WebKitWebView* web_view(std::string_view label) {
  auto* v = internal::find(label);
  return v ? v->web : nullptr;
}
}  // namespace native

}  // namespace webshell
