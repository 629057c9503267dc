// The module the web process loads: it receives an overlay page's frozen frame as a sealed memory
// file and hands the page its bytes (the contract: frame_message.hpp).
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/extension/frame_message.hpp"

namespace {

namespace ext = webshell::extension;

void refuse(std::string_view why) {
  g_warning("kinbolt page module: a frame was refused: %.*s", static_cast<int>(why.size()), why.data());
}

bool our_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri != nullptr && std::string_view(uri).starts_with(ext::PAGE_ORIGIN);
}

// Whether the file is exactly the frame and sealed against change.
bool fits(int fd, std::uint64_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes) {
    refuse("its file is not the size of its picture");
    return false;
  }
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & ext::REQUIRED_SEALS) != ext::REQUIRED_SEALS) {
    refuse("its file is not sealed");
    return false;
  }
  return true;
}

// Reads the whole file into the page's own array. Its memory is faulted in first, as huge pages
// where the system allows: a frame is some 2000 small pages, and a fault is dear on a virtual
// machine.
bool read_into(int fd, std::uint8_t* to, std::uint64_t bytes) {
  constexpr std::uintptr_t HUGE = 2u << 20;
  auto first = (reinterpret_cast<std::uintptr_t>(to) + HUGE - 1) & ~(HUGE - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(to) + bytes) & ~(HUGE - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto from = (reinterpret_cast<std::uintptr_t>(to) + page - 1) & ~(page - 1);
  auto to_end = (reinterpret_cast<std::uintptr_t>(to) + bytes) & ~(page - 1);
  if (to_end > from) ::madvise(reinterpret_cast<void*>(from), to_end - from, MADV_POPULATE_WRITE);
  std::uint64_t done = 0;
  while (done < bytes) {
    auto got = ::pread(fd, to + done, bytes - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

void set_number(JSCValue* object, const char* name, double number) {
  JSCValue* value = jsc_value_new_number(jsc_value_get_context(object), number);
  jsc_value_object_set_property(object, name, value);
  g_object_unref(value);
}

// The page's main-world script context, kept with the page from its document's start.
constexpr const char* CONTEXT_KEY = "kinbolt-main-context";

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), CONTEXT_KEY, webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

void hand_to_page(WebKitWebPage* page, const ext::FrameMessage& frame, int fd, std::uint64_t bytes) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), CONTEXT_KEY));
  if (context == nullptr) {
    refuse("the page has no document");
    return;
  }
  JSCValue* receiver = jsc_context_get_value(context, ext::FRAME_RECEIVER);
  if (!jsc_value_is_function(receiver)) {
    refuse("the page does not take frames");
    g_object_unref(receiver);
    return;
  }
  // Copied into memory of the script engine's own: it keeps every array's bytes in a reserved
  // region of its own, and ends the process when handed outside memory (a mapping of the file).
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes);
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
  if (data == nullptr || length != bytes || !read_into(fd, data, bytes)) {
    refuse("its file could not be read");
  } else {
    JSCValue* pixels = jsc_value_typed_array_get_buffer(array);
    JSCValue* arg = jsc_value_new_object(context, nullptr, nullptr);
    set_number(arg, "generation", static_cast<double>(frame.generation));
    set_number(arg, "display", frame.display);
    set_number(arg, "width", frame.width);
    set_number(arg, "height", frame.height);
    jsc_value_object_set_property(arg, "pixels", pixels);
    JSCValue* result = jsc_value_function_call(receiver, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      refuse(jsc_exception_get_message(thrown));
      jsc_context_clear_exception(context);
    }
    if (result) g_object_unref(result);
    g_object_unref(arg);
    g_object_unref(pixels);
  }
  g_object_unref(array);
  g_object_unref(receiver);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (ext::FRAME_MESSAGE != webkit_user_message_get_name(message)) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1 || params == nullptr ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE(ext::FRAME_PARAMS))) {
    refuse("the message is not a frame");
    return TRUE;
  }
  ext::FrameMessage frame;
  guint64 generation = 0;
  g_variant_get(params, ext::FRAME_PARAMS, &generation, &frame.display, &frame.width, &frame.height);
  frame.generation = generation;
  auto bytes = ext::frame_bytes(frame.width, frame.height);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) {
    refuse("its file did not come");
    return TRUE;
  }
  if (!our_page(page) || bytes == 0) {
    ::close(fd);
    refuse(bytes == 0 ? "its size is not a picture's" : "the page is not one of ours");
    return TRUE;
  }
  if (fits(fd, bytes)) hand_to_page(page, frame, fd, bytes);
  ::close(fd);
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}
