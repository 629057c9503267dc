// The media module's one exported symbol.
#include "platform/ffmpeg/module.hpp"

namespace {

// The entries are positional, so they must keep the field order of `MediaModule`; a field added or
// moved there needs the same change here.
const platform::ffmpeg::MediaModule TABLE{
    platform::ffmpeg::av::open_writer,       platform::ffmpeg::av::mix_tracks,
    platform::ffmpeg::av::preset_for,        platform::ffmpeg::av::open_frame_reader,
    platform::ffmpeg::av::copy_part,         platform::ffmpeg::av::open_picture_reader,
    platform::ffmpeg::av::open_sound_reader, platform::ffmpeg::av::open_part_writer,
    platform::ffmpeg::av::free_picture,
};

}  // namespace

// C linkage keeps the name unmangled, so that it equals `MEDIA_MODULE_ENTRY`.
extern "C" __attribute__((visibility("default"))) const platform::ffmpeg::MediaModule* kinbolt_media_module() {
  return &TABLE;
}
