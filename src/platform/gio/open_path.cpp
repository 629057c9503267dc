#include "platform/open_path.hpp"

#include <gio/gio.h>

namespace platform {

std::expected<void, std::string> open_path(const std::filesystem::path& path) {
  // The GFile keeps the path's bytes; its URI escapes them exactly.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  g_object_unref(file);
  if (ok) return {};
  std::string message = error != nullptr ? error->message : "the folder could not be opened";
  g_clear_error(&error);
  return std::unexpected(message);
}

}  // namespace platform
