/*
 * Turns the page's button rectangle and a picture's path into a native popup menu, and the user's
 * pick into a launch or a clipboard copy. The rectangle is parsed from JSON first and clamped to
 * the window's content size when the menu is shown. The entries keep the platform's order of
 * applications with the file copy last, so the picked index alone decides the action.
 */
#include "capture/share.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "capture/frame.hpp"
#include "diag/diag.hpp"
#include "platform/share_menu.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace share {

std::expected<std::optional<Anchor>, std::string> anchor_from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<Anchor>{};
  auto rect = capture::rect_from_json(value);
  if (!rect) {
    auto text = rect.error();
    // The shared parser names its own type in its error, so the name is swapped for the one the
    // caller knows; 11 is the length of "struct Rect".
    if (auto at = text.find("struct Rect"); at != std::string::npos) text.replace(at, 11, "struct Anchor");
    return std::unexpected(text);
  }
  return std::optional<Anchor>{Anchor{rect->x, rect->y, rect->width, rect->height}};
}

Anchor point_at(const std::optional<Anchor>& anchor, double w, double h) {
  double x = w / 2, y = h / 2, ew = 0, eh = 0;
  if (anchor) {
    x = anchor->x;
    y = anchor->y;
    ew = std::max(anchor->width, 0.0);
    eh = std::max(anchor->height, 0.0);
  }
  const double px = std::min(std::max(x, 0.0), w), py = std::min(std::max(y, 0.0), h);
  // The extent is cut to what is left beyond the clamped corner: in a content 100 wide, x = 90
  // with width 30 gives 90 and 10.
  return Anchor{px, py, std::min(ew, w - px), std::min(eh, h - py)};
}

Item prepare(const std::filesystem::path& path) { return Item{path}; }

std::string_view content_type_of(const std::filesystem::path& path) {
  auto ext = path.extension().string();
  // The unsigned char parameter matters, since std::tolower is undefined for negative char values.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg" ? "image/jpeg" : "image/png";
}

std::expected<void, std::string> show(std::string_view label, const Item& item, const std::optional<Anchor>& anchor,
                                      std::function<void(bool)> ended) {
  if (!main_thread::is_current()) return std::unexpected(std::string(NOT_READY));
  auto native = platform::native_window(label);
  auto geometry = webshell::windows::geometry(label);
  if (!native || !geometry) return std::unexpected(std::string(NOT_READY));
  auto apps = platform::share_apps(content_type_of(item.path));
  std::vector<std::string> entries;
  for (const auto& app : apps) entries.push_back(app.name);
  entries.emplace_back(COPY_FILE);
  std::string listed;
  for (const auto& e : entries) listed += (listed.empty() ? "" : ", ") + e;
  diag::log("share menu: " + listed);
  auto at = point_at(anchor, geometry->width, geometry->height);
  // A copy, because the callback runs after the caller's item may be gone.
  auto path = item.path;
  return platform::popup_menu(
      *native, platform::MenuRect{at.x, at.y, at.width, at.height}, entries,
      [apps = std::move(apps), path, ended = std::move(ended)](std::optional<std::size_t> picked) {
        if (!picked) {
          ended(false);
          return;
        }
        std::expected<void, std::string> done;
        // With two applications, picks 0 and 1 launch and 2 is the file copy.
        if (*picked < apps.size()) {
          done = platform::launch_with_file(apps[*picked].id, path);
        } else {
          done = platform::copy_file_to_clipboard(path);
        }
        if (!done) diag::log(fmt::format("share: the chosen service did not finish ({})", done.error()));
        ended(true);
      });
}

}  // namespace share
