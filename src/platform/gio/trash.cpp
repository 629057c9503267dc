/*
 * Moves one path to the desktop's trash through GIO, blocking until that ends, and turns a
 * failure's GError into a plain message.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace platform {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  std::string text = error ? error->message : "the file could not be moved";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

}  // namespace platform
