// The picture every screenshot, crop, thumbnail and editor picture travels in, the
// description of a display, the selection rectangle pages send, and why a capture failed.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace capture {

// One display of the desktop, in desktop points (origin at the top-left of the primary
// display, y downwards).
struct DisplayInfo {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double scale = 1.0;  // pixels per point
  std::uint32_t id = 0;
  bool primary = false;  // exactly when x and y are both 0

  // Whether this desktop point lies on the display (its left and top edges included).
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }

  bool operator==(const DisplayInfo&) const = default;
};

// A picture in memory: RGBA, 8 bits a channel, rows packed, top row first.
struct Frame {
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  DisplayInfo display;               // the display it came from; a crop keeps its source's
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A rectangle in desktop points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// Reads a rectangle sent by a page: {"x","y","width","height"} or [x, y, width, height].
// The error texts are those of a strict JSON reader ("invalid length 3, expected struct Rect
// with 4 elements", "missing field `x`", "invalid type: string \"a\", expected f64").
std::expected<Rect, std::string> rect_from_json(const nlohmann::json& value);
nlohmann::json rect_to_json(const Rect& rect);

// Why a capture failed. PermissionDenied is told apart by callers; the rest are shown by text.
struct PermissionDenied {};
struct NoDisplay {
  std::uint32_t id;
};
struct PlatformFailure {
  std::string text;
};
struct Timeout {};
using CaptureError = std::variant<PermissionDenied, NoDisplay, PlatformFailure, Timeout>;

std::string error_text(const CaptureError& error);
bool is_permission_denied(const CaptureError& error);

// Rounds half away from zero, as every point-to-pixel conversion does.
double round_half_away(double v);

// The pixels of a frame a rectangle in desktop points covers, right and bottom excluded; none
// when the rectangle misses the frame or its part on the frame is under one pixel wide or high.
struct PixelBox {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint64_t count() const { return (right - left) * (bottom - top); }
};
std::optional<PixelBox> pixels_under(const Frame& frame, const Rect& rect);

// Cuts a frame to a rectangle given in desktop points (the pixels `pixels_under` gives); none
// when there are no such pixels.
std::optional<Frame> crop_to_global_rect(const Frame& frame, const Rect& rect);

// Encodes a frame as PNG: RGB when every alpha is 255, RGBA otherwise, with the display's
// density in pHYs. Fails for an empty picture or pixels that do not match the size.
std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame);

// The PNG of the pixels of a frame under a rectangle in desktop points, the same file as the PNG of
// `crop_to_global_rect(frame, rect)`, read where they are in the frame without cutting them out.
std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame, const Rect& rect);

// The pHYs value for a scale: round(max(scale, 1) * 72 / 0.0254), saturated to 32 bits.
std::uint32_t pixels_per_metre(double scale);

}  // namespace capture
