// thumbnail_bench make FOLDER COUNT: writes COUNT screenshot-like captures of 2560×1440, half PNG
// (our encoder, 72 dpi) and half JPEG (quality 90), into FOLDER.
// thumbnail_bench run FOLDER: makes the thumbnail of every capture there with an empty cache, as
// the history window does for a folder it opens the first time; prints the milliseconds taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/output.hpp"
#include "library/listing.hpp"
#include "library/thumbnails.hpp"

namespace fs = std::filesystem;

namespace {

capture::Frame screenshot(int seed) {
  capture::Frame f;
  f.width = 2560;
  f.height = 1440;
  f.pixels.resize(std::size_t{f.width} * f.height * 4);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      auto* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
      bool window = x > 300 && x < 1900 && y > 120 && y < 1200;
      bool text = window && (y / 18) % 2 == 0 && ((x * 7 + y * 3 + seed) % 23) < 9;
      std::uint8_t g = static_cast<std::uint8_t>((x / 10 + y / 6 + seed * 5) & 0xFF);
      p[0] = text ? 30 : window ? 246 : g;
      p[1] = text ? 30 : window ? 246 : static_cast<std::uint8_t>(80 + g / 3);
      p[2] = text ? 40 : window ? 248 : 160;
      p[3] = 255;
    }
  }
  return f;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "make") {
    fs::path folder = argv[2];
    int count = std::atoi(argv[3]);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      auto frame = screenshot(i);
      auto name = folder / ("capture " + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
      write(name, i % 2 ? output::encode(frame, output::Format::Jpeg, 90).value() : capture::to_png(frame).value());
    }
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "run") {
    auto root = fs::canonical(argv[2]);
    auto listed = history::listing_of(root).value().value();
    history::Thumbnails cache;
    history::PosterReader no_poster = [](const fs::path&, std::uint32_t) -> std::expected<capture::Frame, std::string> {
      return std::unexpected(std::string("no recordings here"));
    };
    auto start = std::chrono::steady_clock::now();
    std::size_t made = 0;
    for (const auto& item : listed) {
      // Each capture's own cache slot: the cache holds 120, the folder more.
      if (history::thumbnail(cache, root, item.path, no_poster)) ++made;
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (made != listed.size()) {
      std::fprintf(stderr, "only %zu of %zu thumbnails made\n", made, listed.size());
      return 1;
    }
    std::printf("%.0f\n", ms);
    return 0;
  }
  std::fprintf(stderr, "usage: thumbnail_bench make FOLDER COUNT | run FOLDER\n");
  return 2;
}
