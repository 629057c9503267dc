/*
 * Turns rectangles sent by pages into pixel boxes and cuts frames to them. `rect_from_json` checks
 * shape and type but not range, so negative, empty or far-off rectangles reach `pixels_under`,
 * which clamps them to the frame or answers none. `crop_to_global_rect` relies on that clamping
 * for its pointer arithmetic. The rest gives error texts and the density value for a display
 * scale.
 */
#include "capture/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/huge_pages.hpp"
#include "util/json_text.hpp"

namespace capture {

namespace {

std::expected<double, std::string> number(const nlohmann::json& v) {
  if (!v.is_number()) return std::unexpected(fmt::format("invalid type: {}, expected f64", json_text::unexpected(v)));
  return v.get<double>();
}

// Saturating conversion of a rounded pixel position to an unsigned index.
std::uint64_t saturate_u64(double v) {
  // Written as a negation so that NaN gives 0 too, like negative values.
  if (!(v > 0)) return 0;
  // As a double this constant is 2^64, and casting a value that large would be undefined, so it is
  // caught before the cast.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<Rect, std::string> rect_from_json(const nlohmann::json& value) {
  static constexpr const char* KEYS[] = {"x", "y", "width", "height"};
  double parts[4] = {};
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected(fmt::format("invalid length {}, expected struct Rect with 4 elements", value.size()));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = number(value[i]);
      if (!n) return std::unexpected(n.error());
      parts[i] = *n;
    }
  } else if (value.is_object()) {
    // Fields are looked up in the order of KEYS, so with several missing the error names the
    // first; other keys are ignored.
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(KEYS[i]);
      if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", KEYS[i]));
      auto n = number(*it);
      if (!n) return std::unexpected(n.error());
      parts[i] = *n;
    }
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Rect", json_text::unexpected(value)));
  }
  return Rect{parts[0], parts[1], parts[2], parts[3]};
}

nlohmann::json rect_to_json(const Rect& r) {
  return nlohmann::json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

std::string error_text(const CaptureError& error) {
  struct Visitor {
    std::string operator()(const PermissionDenied&) const { return "Screen Recording permission has not been granted"; }
    std::string operator()(const NoDisplay& e) const { return fmt::format("no display with id {}", e.id); }
    std::string operator()(const PlatformFailure& e) const {
      return fmt::format("the platform capture API failed: {}", e.text);
    }
    std::string operator()(const Timeout&) const { return "the display server did not respond in time"; }
  };
  // `visit` needs an overload for each alternative, so a new kind of CaptureError does not compile
  // until it has a text here.
  return std::visit(Visitor{}, error);
}

bool is_permission_denied(const CaptureError& error) { return std::holds_alternative<PermissionDenied>(error); }

// 2.5 becomes 3 and -2.5 becomes -3, whatever the current floating-point rounding mode.
double round_half_away(double v) { return std::round(v); }

std::optional<PixelBox> pixels_under(const Frame& frame, const Rect& rect) {
  const double s = frame.display.scale;
  const double W = frame.width;
  const double H = frame.height;
  double left = round_half_away((rect.x - frame.display.x) * s);
  double top = round_half_away((rect.y - frame.display.y) * s);
  // The right edge must come from `left` before it is clamped. At scale 2 a rectangle at x -10 and
  // 30 wide, on a display at 0, runs from -20 to 40; clamping then leaves 40 pixels, where
  // clamping first would give 60.
  const double right = std::min(left + round_half_away(rect.width * s), W);
  const double bottom = std::min(top + round_half_away(rect.height * s), H);
  left = std::max(left, 0.0);
  top = std::max(top, 0.0);
  const std::uint64_t l = saturate_u64(left), t = saturate_u64(top);
  const std::uint64_t r = saturate_u64(right), b = saturate_u64(bottom);
  // Also catches a rectangle wholly left of or above the frame, whose negative right or bottom
  // edge has become 0.
  if (l >= r || t >= b) return std::nullopt;
  return PixelBox{l, t, r, b};
}

std::optional<Frame> crop_to_global_rect(const Frame& frame, const Rect& rect) {
  auto box = pixels_under(frame, rect);
  if (!box) return std::nullopt;
  // A frame whose pixels are shorter than its size gives no crop rather than reading past them.
  if (frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) return std::nullopt;
  const std::uint64_t l = box->left, t = box->top, r = box->right, b = box->bottom;

  Frame out;
  out.display = frame.display;
  // The cast loses nothing, since the box lies within a frame whose own sizes are 32 bits.
  out.width = static_cast<std::uint32_t>(r - l);
  out.height = static_cast<std::uint32_t>(b - t);
  const std::size_t row_bytes = static_cast<std::size_t>(out.width) * 4;
  const std::size_t src_stride = static_cast<std::size_t>(frame.width) * 4;
  // Copied into fresh room without clearing it first; rows of the full width are one run.
  out.pixels = huge_pages::reserved(row_bytes * out.height);
  // In a frame 100 pixels wide, a box at left 10 and top 2 starts at byte 2 * 400 + 40 = 840.
  const auto* first = frame.pixels.data() + t * src_stride + l * 4;
  // Equal row lengths mean the box starts at column 0, so its rows lie end to end and one copy
  // takes them all.
  if (row_bytes == src_stride) {
    out.pixels.insert(out.pixels.end(), first, first + row_bytes * out.height);
    return out;
  }
  for (std::uint64_t y = 0; y < out.height; ++y) {
    out.pixels.insert(out.pixels.end(), first + y * src_stride, first + y * src_stride + row_bytes);
  }
  return out;
}

std::uint32_t pixels_per_metre(double scale) {
  // Scale 1 gives 72 / 0.0254 = 2834.6, so 2835, and scale 2 gives 5669. Scales under 1 count as
  // 1.
  const double v = round_half_away(std::max(scale, 1.0) * 72.0 / 0.0254);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace capture
