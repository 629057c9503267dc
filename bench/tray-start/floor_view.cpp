// The least a program that keeps one WebKitGTK web view at rest holds: a window with one web
// view showing a tiny page from a scheme of its own, the engine set up as Kinbolt sets it on a
// machine without a GPU (no accelerated compositing, no DMA-BUF renderer, the document-viewer
// cache model, an ephemeral context, no OpenGL driver in this process and, given Kinbolt's EGL
// driver file, its web process started with that driver and without GTK's GL). Runs until it is
// ended.
//
//   floor_view [<EGL driver file for the web process>]
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

constexpr std::string_view PAGE = "<!doctype html><html><body><p>At rest.</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(PAGE.data(), static_cast<gssize>(PAGE.size()), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(PAGE.size()), "text/html");
  g_object_unref(body);
}

bool gpu_present() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// What the core does without a GPU: GTK opens no GL, and libglvnd, while it first reads its
// driver list, finds none, so that Mesa stays out of this process (the web process still loads
// it: it opens an EGL display of its own).
void keep_gl_out() {
  setenv("GDK_GL", "disable", 1);
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/floor-view-no-gl-driver.json", 1);
  if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
    constexpr std::int32_t EGL_EXTENSIONS_NAME = 0x3055;
    if (auto query = reinterpret_cast<const char* (*)(void*, std::int32_t)>(dlsym(egl, "eglQueryString"))) {
      (void)query(nullptr, EGL_EXTENSIONS_NAME);
    }
  }
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace

int main(int argc, char** argv) {
  const bool software = !gpu_present();
  if (software) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    keep_gl_out();
  }
  gtk_init(&argc, &argv);
  const char* web_egl_driver = argc > 1 ? argv[1] : nullptr;
  if (software && web_egl_driver != nullptr) setenv("__EGL_VENDOR_LIBRARY_FILENAMES", web_egl_driver, 1);
  if (software && web_egl_driver == nullptr) unsetenv("GDK_GL");
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  // The load has started the web process.
  if (software) {
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    unsetenv("GDK_GL");
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
