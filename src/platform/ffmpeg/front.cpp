// The application's side of the media module: each call opens the module the first time and
// hands over to it. A module that cannot be opened is the call's error.
#include <tuple>

#include "diag/diag.hpp"
#include "platform/ffmpeg/frame_reader.hpp"
#include "platform/ffmpeg/mix.hpp"
#include "platform/ffmpeg/module.hpp"
#include "platform/ffmpeg/remux.hpp"
#include "platform/ffmpeg/transcode.hpp"
#include "platform/ffmpeg/writer.hpp"
#include "platform/modules.hpp"
#include "record/samples.hpp"
#include "util/threads.hpp"

namespace platform::ffmpeg {

namespace {

// The module calls these back in the program that opened it. Naming them here links them into
// every program that uses the module, so that opening it never fails on a missing symbol.
[[gnu::used]] const auto CALLED_BY_MODULE = std::make_tuple(&diag::log, &threads::spawn, &record::lane_name);

}  // namespace

std::expected<const MediaModule*, std::string> media_module() {
  static const auto opened = []() -> std::expected<const MediaModule*, std::string> {
    auto table = modules::open(MEDIA_MODULE_FILE, MEDIA_MODULE_ENTRY);
    if (!table) return std::unexpected("the video libraries could not be loaded: " + table.error());
    return static_cast<const MediaModule*>(*table);
  }();
  return opened;
}

std::expected<std::unique_ptr<record::SampleWriter>, std::string> open_writer(const record::WriterSpec& spec) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->open_writer(spec);
}

std::string preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  auto m = media_module();
  return m ? (*m)->preset_for(width, height, fps) : "ultrafast";
}

std::expected<bool, std::string> mix_tracks(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                            std::chrono::steady_clock::duration stall_limit) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->mix_tracks(work, scratch, stall_limit);
}

std::expected<std::unique_ptr<FrameReader>, std::string> FrameReader::open(const std::filesystem::path& path,
                                                                           std::uint32_t max_width,
                                                                           std::uint32_t max_height) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->open_frame_reader(path, max_width, max_height);
}

std::expected<void, std::variant<Stopped, std::string>> copy_part(const std::filesystem::path& source,
                                                                  const std::filesystem::path& target,
                                                                  const CopyPart& part) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->copy_part(source, target, part);
}

std::expected<std::unique_ptr<PictureReader>, std::string> PictureReader::open(const std::filesystem::path& path,
                                                                               double from_s) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->open_picture_reader(path, from_s);
}

std::expected<std::unique_ptr<SoundReader>, std::string> SoundReader::open(const std::filesystem::path& path,
                                                                           double from_s) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->open_sound_reader(path, from_s);
}

std::expected<std::unique_ptr<PartWriter>, std::string> PartWriter::open(const std::filesystem::path& path,
                                                                         const PictureFormat& format, bool sound) {
  auto m = media_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->open_part_writer(path, format, sound);
}

// A picture exists only when the module made it, so the module is open here.
void PictureFree::operator()(Picture* p) const { (*media_module())->free_picture(p); }

}  // namespace platform::ffmpeg
