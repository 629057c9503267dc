// Sharing a picture with another application: our own menu hangs below the page's Share button
// and lists the applications that open the picture's type, plus copying the file. The end of a
// share (something chosen, or the menu closed with nothing) is told once through a callback.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace share {

// The button the menu hangs from, in the page's coordinates (points from the content's top left).
struct Anchor {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Anchor&) const = default;
};
// An object with the four keys or an array of four numbers; null is no anchor.
std::expected<std::optional<Anchor>, std::string> anchor_from_json(const nlohmann::json& value);

// The rectangle the menu points at within a content of W × H: the anchor clamped into it, or the
// centre with no extent.
Anchor point_at(const std::optional<Anchor>& anchor, double content_w, double content_h);

struct Item {
  std::filesystem::path path;
};
Item prepare(const std::filesystem::path& path);

// The menu's content type for a file ("image/png" or "image/jpeg").
std::string_view content_type_of(const std::filesystem::path& path);

inline constexpr std::string_view COPY_FILE = "Copy file";
inline constexpr std::string_view NOT_READY = "The window isn’t ready yet. Try again.";

// Main thread: shows the menu over the window of a label. `ended` runs once, later, on the main
// thread: true when something was chosen, false when the menu was closed with nothing chosen.
// On failure `ended` is dropped without running.
std::expected<void, std::string> show(std::string_view label, const Item& item, const std::optional<Anchor>& anchor,
                                      std::function<void(bool)> ended);

}  // namespace share
