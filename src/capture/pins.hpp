// Pinned pictures: a capture floated above the desktop in a small borderless window of its own,
// over the place it was captured from. Any number may be open; each holds its capture record
// alive until its window is destroyed. Window functions run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/preview.hpp"
#include "platform/window_look.hpp"

namespace pin {

inline constexpr std::string_view PREFIX = "pin-";
inline constexpr std::string_view PAGE = "pin.html";
inline constexpr std::string_view TITLE = "Kinbolt pin";
inline constexpr double RADIUS = 6;
inline constexpr double CASCADE_PT = 24;
inline constexpr double SMALLEST_SIDE_PT = 96;
inline constexpr std::string_view CLOSED = "This pin has closed.";

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Pin {
  preview::Record record;
  Point opened_at;  // physical pixels
  double opacity = 1.0;
};

// Shared state: the label counter and the open pins by label.
struct Pins {
  std::atomic<std::uint64_t> counter{0};
  std::mutex mutex;
  std::map<std::string, Pin, std::less<>> open;
};

// Where and how large a new pin opens: its top-left corner in physical pixels and its size in
// points.
struct Plan {
  Point at;
  double width = 0;
  double height = 0;
  bool operator==(const Plan&) const = default;
};
// The picture (pixels and the scale it was captured at), the monitor found for it (none: the
// primary one stands in), that monitor's rectangle and work area in pixels with its scale, and
// the place the picture was captured from (points).
struct Opening {
  double width_px = 0;
  double height_px = 0;
  double capture_scale = 1;
  bool monitor_found = false;
  platform::PixelRect monitor;
  platform::PixelRect work_area;
  double scale = 1;
  std::optional<capture::Rect> place;
};
Plan plan(const Opening& opening);

// Moves a new pin 24 points right and down until no open pin opened within a pixel of it.
Point cascade(Point at, const std::vector<Point>& opened, double scale);

// The width a resize applies for a requested width (points), the picture's size in points and
// the work area in points: the smaller side not under 96 points (or the picture's own when it
// is smaller), the whole pin within the work area.
double fitted_width(double requested, double picture_w, double picture_h, double area_w, double area_h);

// The new geometry (physical pixels) of a window resized to a width (points) keeping the point
// at the fractions (fx, fy) of the old one where it was.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};
Box resized(const Box& old, double width_pt, double height_pt, double factor, double fx, double fy);

// The clamped opacity: 0.2 … 1, a value that is not finite is 1.
double clamp_opacity(double opacity);

// The picture's size in points.
std::pair<double, double> picture_size_pt(const capture::Frame& frame);

// Main thread: opens a pin for the record.
std::expected<void, std::string> open(const preview::Record& record);

// The record of a pin window, or "This pin has closed.".
std::expected<preview::Record, std::string> held(std::string_view label);

// {capture_id, width, height, scale, opacity}.
std::expected<nlohmann::ordered_json, std::string> info(std::string_view label);

// Stores and applies the opacity; main thread.
std::expected<double, std::string> set_opacity(std::string_view label, double opacity);

// Main thread: resizes around a fixed point and answers the applied width in points.
std::expected<double, std::string> resize(std::string_view label, double width, double fx, double fy);

// Main thread: fades the drawn pin in.
void shown(std::string_view label);

// The labels of the open pins.
std::vector<std::string> labels();

}  // namespace pin
