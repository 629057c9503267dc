// The web shell's own state, shared by its parts: the web context with the asset and ipc
// schemes, and the registry of views by label, by web view and by content manager.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "webshell/acl.hpp"
#include "webshell/windows.hpp"

namespace webshell::internal {

// The asset origin: the only origin whose pages may call commands.
inline constexpr std::string_view ASSET_ORIGIN = "kinbolt://localhost";

struct Listener {
  std::uint64_t id;
  std::string event;
  bool window_bound;  // hears events to every window and to this label; else to any label
};

struct Press {
  guint button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
};

struct View {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string page_uri;  // the one document this view may show
  std::vector<Listener> listeners;
  std::function<windows::CloseVerdict()> core_close;
  Press last_press;
  std::vector<std::function<void(bool ok)>> on_loaded;  // waiting for the page to finish loading
  bool load_finished = false;  // the last requested load has finished (is_loading alone lags a request)
  std::uint64_t fade_generation = 0;
  bool token_fresh = false;  // the page scripts hold a token no document has started with yet
  bool page_held = false;    // the window does not draw its page (`windows::draw_page`)
  // The document was left behind by `windows::reuse`: what it asks for is refused, since its
  // calls would be taken for the window's next page's. The next document ends it.
  bool silenced = false;
};

// The view of a label, of a web view, of a content manager; null when unknown.
View* find(std::string_view label);
View* find(WebKitWebView* web);
View* find(WebKitUserContentManager* content);
std::vector<View*> all_views();

// The one web context, created on first use with the schemes registered.
WebKitWebContext* context();

// Whether the machine has a GPU the web views can draw with (a DRM render node, and software
// rendering not forced): accelerated compositing is used only then.
bool gpu_present();
// Before the first web view: web pages are composited on the GPU only when there is one.
void choose_compositing();
// After the display has opened: takes back what only the display's set-up had to read.
void display_opened();
// After the first view's load has started the web process: takes back what only its start had
// to read.
void web_process_started();

// Whether a view's current address is on the asset origin.
acl::Origin origin_of(const View& view);

// Called by the view registry for every new view: connects the command bridge.
void attach_bridge(View& view);

// A command call that arrived over the lane, its caller known from its token.
struct CommandCall {
  std::string label;
  acl::Origin origin = acl::Origin::Remote;
  std::string key;
  std::optional<std::string> args_text;  // the x-kinbolt-args header
  std::optional<commands::RawBody> raw;
};

// Runs a call the way the command bridge runs every call: the permission table first, then the
// arguments, then the command. On the main thread, or on any thread for a command that does not
// run on the main thread (`runs_on_main`).
void run_command(CommandCall call, const commands::Respond& respond);

// Whether a call of this key must be handed over on the main thread: a command that runs there,
// or a key that names no command (its refusal then comes from there as every other does).
bool runs_on_main(std::string_view key);

// A raw answer's bytes as GLib bytes, handed over without a copy: its own string, or the bytes
// its owner holds (the owner lives until the bytes are freed).
GBytes* raw_answer_bytes(commands::Answer&& answer);

// Hands the view's next document its label and a new lane token (user scripts at document start).
void set_page_scripts(View& view);

// Registers the asset and ipc schemes on the context.
void register_schemes(WebKitWebContext* context);

// Runs `done` once the view's page has finished loading (or failed).
void when_loaded(View& view, std::function<void(bool ok)> done);

// Replaces the view's document with markup under another address (test control only: to see
// that a page off the asset origin can call nothing).
void show_html(View& view, const std::string& html, const std::string& base);

// Answers for the shell's own commands.
std::uint64_t add_listener(View& view, std::string event, bool window_bound);
void remove_listener(View& view, std::uint64_t id);

}  // namespace webshell::internal
