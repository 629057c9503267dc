/*
 * Opens files, folders and web addresses with the desktop's default applications, and shows a file
 * in the file manager. Paths become URIs first, and the opening calls end in one launch helper.
 * Showing a file asks the file manager over the session bus and, if that fails for whatever
 * reason, launches the parent folder instead.
 */
#include <gio/gio.h>

#include "platform/opener.hpp"

namespace platform {
namespace {

// Takes over the error and frees it, so the caller must not touch it afterwards.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A file's URI made from its path bytes, so that names in any encoding survive.
std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return launch(file_uri(path));
  }

  std::expected<void, std::string> open_url(const std::string& url) override { return launch(url); }

  // Blocks for up to 5 s while waiting for the file manager. The bus error is dropped, because
  // only the result of the fallback matters to the caller: for /tmp/a.png that is opening /tmp.
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", file_uri(path).c_str());
      // The call consumes the floating argument tuple, and with it the builder's contents.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
    if (error != nullptr) g_error_free(error);
    // No file manager answers on the bus: open the folder that holds the file instead.
    return launch(file_uri(path.parent_path()));
  }

 private:
  static std::expected<void, std::string> launch(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return std::unexpected(take_error(error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace platform
