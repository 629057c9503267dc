// The media module: FFmpeg, x264 and libyuv live in a shared module of their own
// (`kinbolt-media.so`), opened the first time a recording, poster frame or trim needs it, so
// that the application's start and its memory at rest do not pay for them. The application
// reaches the module only through this table; the functions of frame_reader.hpp, mix.hpp,
// remux.hpp, transcode.hpp and writer.hpp are its front in the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/ffmpeg/frame_reader.hpp"
#include "platform/ffmpeg/remux.hpp"
#include "platform/ffmpeg/transcode.hpp"
#include "record/sample_writer.hpp"

namespace platform::ffmpeg {

struct MediaModule {
  std::expected<std::unique_ptr<record::SampleWriter>, std::string> (*open_writer)(const record::WriterSpec& spec);
  std::expected<bool, std::string> (*mix_tracks)(const std::filesystem::path& work,
                                                 const std::filesystem::path& scratch,
                                                 std::chrono::steady_clock::duration stall_limit);
  std::string (*preset_for)(std::uint32_t width, std::uint32_t height, std::uint32_t fps);
  std::expected<std::unique_ptr<FrameReader>, std::string> (*open_frame_reader)(const std::filesystem::path& path,
                                                                                std::uint32_t max_width,
                                                                                std::uint32_t max_height);
  std::expected<void, std::variant<Stopped, std::string>> (*copy_part)(const std::filesystem::path& source,
                                                                       const std::filesystem::path& target,
                                                                       const CopyPart& part);
  std::expected<std::unique_ptr<PictureReader>, std::string> (*open_picture_reader)(const std::filesystem::path& path,
                                                                                    double from_s);
  std::expected<std::unique_ptr<SoundReader>, std::string> (*open_sound_reader)(const std::filesystem::path& path,
                                                                                double from_s);
  std::expected<std::unique_ptr<PartWriter>, std::string> (*open_part_writer)(const std::filesystem::path& path,
                                                                              const PictureFormat& format, bool sound);
  void (*free_picture)(Picture* picture);
};

// The module's file name and its one exported symbol, a function answering the table.
inline constexpr const char* MEDIA_MODULE_FILE = "kinbolt-media.so";
inline constexpr const char* MEDIA_MODULE_ENTRY = "kinbolt_media_module";

// The table, the module opened on the first call; the reason when it cannot be opened.
std::expected<const MediaModule*, std::string> media_module();

// Inside the module: the implementations the table points at.
namespace av {
std::expected<std::unique_ptr<record::SampleWriter>, std::string> open_writer(const record::WriterSpec& spec);
std::expected<bool, std::string> mix_tracks(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                            std::chrono::steady_clock::duration stall_limit);
std::string preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps);
void quiet_libraries();
std::expected<std::unique_ptr<FrameReader>, std::string> open_frame_reader(const std::filesystem::path& path,
                                                                           std::uint32_t max_width,
                                                                           std::uint32_t max_height);
std::expected<void, std::variant<Stopped, std::string>> copy_part(const std::filesystem::path& source,
                                                                  const std::filesystem::path& target,
                                                                  const CopyPart& part);
std::expected<std::unique_ptr<PictureReader>, std::string> open_picture_reader(const std::filesystem::path& path,
                                                                               double from_s);
std::expected<std::unique_ptr<SoundReader>, std::string> open_sound_reader(const std::filesystem::path& path,
                                                                           double from_s);
std::expected<std::unique_ptr<PartWriter>, std::string> open_part_writer(const std::filesystem::path& path,
                                                                         const PictureFormat& format, bool sound);
void free_picture(Picture* picture);
}  // namespace av

}  // namespace platform::ffmpeg
