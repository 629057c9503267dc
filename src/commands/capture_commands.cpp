#include "commands/capture_commands.hpp"

#include <vector>

#include "capture/overlay.hpp"
#include "capture/png.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "commands/quick_capture.hpp"
#include "diag/diag.hpp"
#include "platform/overlay_native.hpp"
#include "settings/store.hpp"
#include "shell/screens.hpp"
#include "util/registry.hpp"

namespace commands::capture_cmd {

namespace {
session::Session& the_session() { return registry::get<session::Session>(); }

Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

constexpr int PIXELS_LEVEL = 1;  // the frozen frame's PNG: speed over size
// The frozen frame goes as a PNG only when that is at most this share of its raw bytes.
constexpr std::size_t PACKED_SHARE = 8;
// Rows sampled, in bands spread over the frame, to tell whether it is worth packing whole.
constexpr std::uint32_t SAMPLE_BANDS = 8;
constexpr std::uint32_t SAMPLE_ROWS = 8;

// Whether a frame of opaque RGBA rows may pack to its share: bands of its rows, packed as the
// frame would be, must. A frame that packs badly (a photograph) is then sent as it is, without
// the whole frame packed first only to be thrown away.
bool packs_well(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  if (height <= SAMPLE_BANDS * SAMPLE_ROWS * 2 || size != row * height) return true;
  std::vector<std::uint8_t> sample;
  sample.reserve(row * SAMPLE_BANDS * SAMPLE_ROWS);
  for (std::uint32_t b = 0; b < SAMPLE_BANDS; ++b) {
    const std::size_t first = std::size_t{height - SAMPLE_ROWS} * b / (SAMPLE_BANDS - 1);
    sample.insert(sample.end(), rgba + first * row, rgba + (first + SAMPLE_ROWS) * row);
  }
  auto packed = png::encode(sample.data(), sample.size(), width, SAMPLE_BANDS * SAMPLE_ROWS, png::Colour::Rgb,
                            capture::pixels_per_metre(1.0), PIXELS_LEVEL);
  return packed && packed->size() <= sample.size() / PACKED_SHARE;
}
}  // namespace

Outcome start_capture(const Call&) {
  trigger(session::Mode::Capture);
  return {};
}

Outcome start_fullscreen_capture(const Call&) {
  trigger_fullscreen();
  return {};
}

Outcome cancel_capture(const Call& call) {
  commands::cancel_capture(call.args.u64("generation"));
  return {};
}

Outcome commit_selection(const Call& call) {
  auto generation = call.args.u64("generation");
  auto rect = capture::rect_from_json(call.args.json("rect"));
  if (!rect) return refuse(invalid_args("rect", "commit_selection", rect.error()));
  auto result = commit_rect(generation, *rect, Remember::Yes);
  if (!result) return refuse(result.error());
  return Answer(to_json(*result));
}

Outcome overlay_info(const Call& call) {
  overlay::page_listens(call.caller.label);
  auto display_id = call.args.u32("displayId");
  auto generation = call.args.u64("generation");
  auto& session = the_session();
  std::optional<capture::DisplayInfo> display;
  for (const auto& d : session.displays()) {
    if (d.id == display_id) {
      display = d;
      break;
    }
  }
  if (!display) return refuse("no frozen frame for display " + std::to_string(display_id));
  auto size = session.frame_size_for(generation, display_id);
  if (!size) return refuse(session::stale_text(generation));
  auto mode = session.mode();
  bool half = settings::load().image.retina_downscale;
  nlohmann::ordered_json info{{"mode", std::string(session::mode_name(mode))},
                              {"half_size", half},
                              {"width", size->first},
                              {"height", size->second},
                              {"origin_x", display->x},
                              {"origin_y", display->y},
                              {"scale", display->scale}};
  return Answer(std::move(info));
}

// The frozen frame travels over the loopback lane in whichever form reaches the page sooner. A
// frame that packs well (most desktops of windows and text) goes as a PNG made at the fastest
// level: a small answer the web view decodes natively. One that packs badly (a photograph) goes
// as raw RGBA with opaque alpha, which the page puts into its canvas without decoding anything:
// its PNG cost the web process far longer to inflate than the lane takes to carry the raw bytes.
// The page tells them apart by length: only the raw frame is exactly width × height × 4 bytes.
// Runs on a worker, so that the displays' frames are made side by side while the main thread
// serves their windows.
Outcome overlay_pixels(const Call& call) {
  overlay::page_listens(call.caller.label);
  auto generation = call.args.u64("generation");
  auto display_id = call.args.u32("displayId");
  auto& session = the_session();
  auto size = session.frame_size_for(generation, display_id);
  auto bytes = session.frame_bytes_for(generation, display_id);
  if (!size || !bytes) return refuse(session::stale_text(generation));
  const auto* rgba = reinterpret_cast<const std::uint8_t*>(bytes->data());
  if (packs_well(rgba, bytes->size(), size->first, size->second)) {
    auto packed = png::encode(rgba, bytes->size(), size->first, size->second, png::Colour::Rgb,
                              capture::pixels_per_metre(1.0), PIXELS_LEVEL);
    if (packed && packed->size() <= bytes->size() / PACKED_SHARE) {
      return Answer::raw(std::string(packed->begin(), packed->end()), "image/png");
    }
  }
  return Answer::raw(std::move(*bytes));
}

Outcome overlay_show(const Call& call) {
  overlay::show(call.caller.label, call.args.u64("generation"));
  return {};
}

Outcome overlay_ready(const Call& call) {
  the_session().mark_ready(call.args.u64("generation"), call.args.u32("displayId"));
  return {};
}

Outcome overlay_key(const Call& call) {
  auto generation = call.args.u64("generation");
  auto key = call.args.string("key");
  std::expected<void, std::string> done;
  if (key == "escape") {
    done = overlay::key(generation, overlay::KeyAction::Escape, std::nullopt);
  } else if (key == "c") {
    std::optional<overlay::Pointer> pointer;
    if (auto at = cursor_display(the_session().displays())) {
      pointer = overlay::Pointer{at->display.id, at->x - at->display.x, at->y - at->display.y};
    }
    done = overlay::key(generation, overlay::KeyAction::Copy, pointer);
  } else if (key == "m") {
    done = overlay::key(generation, overlay::KeyAction::Measure, std::nullopt);
  } else {
    return refuse("no such key");
  }
  if (!done) return refuse(done.error());
  return {};
}

Outcome overlay_copy_color(const Call& call) {
  auto generation = call.args.u64("generation");
  auto colour =
      the_session().pick_color(generation, call.args.u32("displayId"), call.args.u32("x"), call.args.u32("y"));
  if (!colour) return refuse(session::stale_text(generation));
  if (auto written = platform::write_clipboard_text(colour_hex(*colour)); !written) {
    diag::log("selection: the colour did not reach the clipboard: " + written.error());
    return refuse("the clipboard refused it");
  }
  return {};
}

}  // namespace commands::capture_cmd
