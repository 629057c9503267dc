/*
 * Puts pictures and text on the desktop's CLIPBOARD selection for other applications to paste.
 * Each write checks its input on the calling thread, then does its GTK work through
 * main_thread::call. PNG bytes are offered on demand: GTK calls give_png when an application asks
 * and drop_png when the offer ends, while text and pixels are copied up front. A successful write
 * also marks its content as storable, which store_clipboard needs to let it outlast the program.
 */
#include "platform/gtk/clipboard.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "util/main_thread.hpp"

namespace platform::gtk {

namespace {

// May run many times for one offer, so it leaves the reference count alone. The cast to gint holds
// because write_png refuses sizes above G_MAXINT.
void give_png(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  auto* bytes = static_cast<GBytes*>(data);
  gsize size = 0;
  const auto* p = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
  gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8, p, static_cast<gint>(size));
}

void drop_png(GtkClipboard*, gpointer data) { g_bytes_unref(static_cast<GBytes*>(data)); }

class GtkClipboardWriter : public output::ClipboardWriter {
 public:
  std::expected<void, std::string> write_png(output::SharedPng png) override {
    if (!png) return std::unexpected(std::string("there is no picture"));
    if (png->size() > G_MAXINT) return std::unexpected(std::string("the picture is too large for the clipboard"));
    // The bytes are handed over as they are, wrapped here, and shared: the main thread only takes
    // the offer.
    auto* held = new output::SharedPng(std::move(png));
    // The heap-held SharedPng keeps the picture alive until the last GBytes reference goes; the
    // lambda then deletes it.
    GBytes* bytes = g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
                                               [](gpointer p) { delete static_cast<output::SharedPng*>(p); }, held);
    auto done = main_thread::call([bytes]() -> std::expected<void, std::string> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return std::unexpected(std::string("there is no clipboard"));
      static const GtkTargetEntry TARGETS[] = {{const_cast<gchar*>("image/png"), 0, 0}};
      g_bytes_ref(bytes);  // the clipboard's own reference, dropped by drop_png
      if (!gtk_clipboard_set_with_data(clipboard, TARGETS, 1, give_png, drop_png, bytes)) {
        // After a refusal GTK never calls drop_png, so the reference taken for it is released
        // here.
        g_bytes_unref(bytes);
        return std::unexpected(std::string("the clipboard refused the picture"));
      }
      gtk_clipboard_set_can_store(clipboard, TARGETS, 1);
      return {};
    });
    g_bytes_unref(bytes);
    // Two layers of result: the outer error means the call itself failed, the inner one is the
    // clipboard's answer.
    if (!done) return std::unexpected(done.error());
    return *done;
  }

  std::expected<void, std::string> write_text(const std::string& text) override {
    if (text.size() > G_MAXINT) return std::unexpected(std::string("the text is too long for the clipboard"));
    auto done = main_thread::call([&text]() -> std::expected<void, std::string> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return std::unexpected(std::string("there is no clipboard"));
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      return {};
    });
    if (!done) return std::unexpected(done.error());
    return *done;
  }

  std::expected<void, std::string> write_pixels(const capture::Frame& frame) override {
    // The width limit keeps the row stride, width * 4, within an int: 536870911 gives 2147483644.
    // Four bytes a pixel are required, so a 2 by 2 frame needs at least 16.
    if (frame.width == 0 || frame.height == 0 || frame.width > G_MAXINT / 4 ||
        frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
      return std::unexpected(std::string("the picture cannot go on the clipboard"));
    }
    auto done = main_thread::call([&frame]() -> std::expected<void, std::string> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return std::unexpected(std::string("there is no clipboard"));
      // g_bytes_new copies the pixels, so later pastes don't depend on the caller's frame.
      GBytes* bytes = g_bytes_new(frame.pixels.data(), static_cast<gsize>(frame.width) * frame.height * 4);
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(frame.width),
                                                    static_cast<int>(frame.height), static_cast<int>(frame.width * 4));
      g_bytes_unref(bytes);
      gtk_clipboard_set_image(clipboard, pixbuf);
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      g_object_unref(pixbuf);
      return {};
    });
    if (!done) return std::unexpected(done.error());
    return *done;
  }
};

}  // namespace

std::shared_ptr<output::ClipboardWriter> clipboard_writer() { return std::make_shared<GtkClipboardWriter>(); }

// Makes no hop to the main thread, so it must be called there.
void store_clipboard() {
  if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) gtk_clipboard_store(clipboard);
}

}  // namespace platform::gtk
