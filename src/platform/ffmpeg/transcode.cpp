/*
 * Decodes pictures and sound from a file and encodes them into a new MP4. Each reader opens the
 * file for itself through `StreamDecoder`, seeks to a key frame at or before the wanted time, and
 * hands out frames with their times in the source. The part writer takes pictures and sound with
 * times on the target's own clock, encodes them as they come, and interleaves the packets.
 * `finish` must come last: it flushes both encoders, then writes the trailer and closes the file.
 */
#include "platform/ffmpeg/transcode.hpp"

#include <cmath>
#include <cstring>

#include "platform/ffmpeg/av_support.hpp"
#include "platform/ffmpeg/module.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::ffmpeg {

// Holds one decoded frame. `AvPictureReader::next` moves the frame in, and `AvPartWriter::picture`
// only reads it.
struct Picture {
  Frame frame;
};
// The deletion has to happen where `Picture` is a complete type, so that its frame is released
// with it; code outside the module gets here through the table.
void av::free_picture(Picture* p) { delete p; }

namespace {

constexpr AVRational PICTURE_BASE{1, 90000};
constexpr double KEY_FRAME_EVERY_S = 2.0;

struct ResampleFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using Resample = std::unique_ptr<SwrContext, ResampleFreer>;

// Closes the file before the context is freed, which would not do it. `finish` leaves `pb` null,
// so this close matters for a writer that is dropped early or fails to open.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Opens the decoder of one stream, reading packets of that stream only.
struct StreamDecoder {
  Input input;
  Codec codec;
  int stream = -1;
  bool flushed = false;

  // Returns an empty text on success, and also when the file has no stream of this type; `stream`
  // is then still negative, and the callers must test it before they touch the codec.
  std::string open(const std::filesystem::path& path, AVMediaType type, double from_s) {
    if (auto e = open_input(path.c_str(), input); !e.empty()) return e;
    if (type == AVMEDIA_TYPE_AUDIO) {
      if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) return av_text(rc);
    }
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(input.get(), type, -1, -1, &decoder, 0);
    if (stream < 0) return {};
    // The demuxer can skip the packets of the other streams instead of handing them over.
    for (unsigned i = 0; i < input->nb_streams; ++i)
      if (static_cast<int>(i) != stream) input->streams[i]->discard = AVDISCARD_ALL;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) return "the video could not be read";
    avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar);
    // 0 lets FFmpeg choose the number of threads.
    codec->thread_count = 0;
    // The decoder needs the packets' time base to move a frame's time forward when it drops
    // priming samples; `AvSoundReader::next` relies on that time.
    codec->pkt_timebase = input->streams[stream]->time_base;
    if (int rc = avcodec_open2(codec.get(), decoder, nullptr); rc < 0) return av_text(rc);
    // Seeks to a key frame at or before `from_s`, so the first frames may be earlier than asked
    // for; the readers pass them on with their true times. The 0.1 ms keeps rounding from falling
    // one tick short of a key frame exactly at `from_s`.
    if (from_s > 0) {
      auto tb = input->streams[stream]->time_base;
      auto ts = static_cast<int64_t>(std::floor((from_s + 1e-4) / av_q2d(tb)));
      av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
    }
    return {};
  }

  std::expected<Frame, std::string> next() { return decode_next(input.get(), codec.get(), stream, flushed); }
};

}  // namespace

// ------------------------------------------------------------------ pictures

namespace {

struct PictureImpl {
  StreamDecoder decoder;
  PictureFormat format;
};

class AvPictureReader final : public PictureReader {
 public:
  explicit AvPictureReader(std::unique_ptr<PictureImpl> impl) : impl_(std::move(impl)) {}
  const PictureFormat& format() const override { return impl_->format; }
  std::expected<std::optional<Decoded>, std::string> next() override;

 private:
  std::unique_ptr<PictureImpl> impl_;
};

}  // namespace

// Gathers the format that `open_part_writer` needs to make a matching track. A file without
// pictures is an error here, unlike a file without sound in `open_sound_reader`.
std::expected<std::unique_ptr<PictureReader>, std::string> av::open_picture_reader(const std::filesystem::path& path,
                                                                                   double from_s) {
  auto impl = std::make_unique<PictureImpl>();
  if (auto e = impl->decoder.open(path, AVMEDIA_TYPE_VIDEO, from_s); !e.empty()) return std::unexpected(e);
  if (impl->decoder.stream < 0) return std::unexpected("the video has no pictures");
  AVStream* s = impl->decoder.input->streams[impl->decoder.stream];
  auto* par = s->codecpar;
  auto& f = impl->format;
  f.width = static_cast<std::uint32_t>(par->width);
  f.height = static_cast<std::uint32_t>(par->height);
  // The average rate is preferred, then the stream's base rate, and 30 when neither is usable. The
  // writer derives its key frame distance from it.
  AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
  f.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
  f.hevc = par->codec_id == AV_CODEC_ID_HEVC;
  size_t size = 0;
  // The matrix is copied byte for byte because the pixels are not turned here; the writer attaches
  // it to the new track.
  if (auto* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size)) f.display_matrix.assign(m, m + size);
  f.color_space = par->color_space;
  f.color_range = par->color_range;
  f.color_primaries = par->color_primaries;
  f.color_transfer = par->color_trc;
  return std::make_unique<AvPictureReader>(std::move(impl));
}

// Answers nothing at the end of the stream. The time is the decoder's best estimate, which can
// stand in for a missing presentation time.
std::expected<std::optional<Decoded>, std::string> AvPictureReader::next() {
  auto frame = impl_->decoder.next();
  if (!frame) return std::unexpected(frame.error());
  if (!*frame) return std::nullopt;
  auto tb = impl_->decoder.input->streams[impl_->decoder.stream]->time_base;
  Decoded d;
  d.time_s = seconds_of((*frame)->best_effort_timestamp, tb);
  d.picture.reset(new Picture{std::move(*frame)});
  return d;
}

// ------------------------------------------------------------------ sound

namespace {

// `first_s` and `frames_out` together form the output clock. `drained` is set once the resampler
// has given up its remainder.
struct SoundImpl {
  StreamDecoder decoder;
  Resample resample;
  std::optional<double> first_s;
  std::int64_t frames_out = 0;
  bool drained = false;
};

class AvSoundReader final : public SoundReader {
 public:
  explicit AvSoundReader(std::unique_ptr<SoundImpl> impl) : impl_(std::move(impl)) {}
  std::expected<std::optional<SoundChunk>, std::string> next() override;

 private:
  std::unique_ptr<SoundImpl> impl_;
};

}  // namespace

// A file without a sound track gives a null reader and no error, so callers must test the pointer.
std::expected<std::unique_ptr<SoundReader>, std::string> av::open_sound_reader(const std::filesystem::path& path,
                                                                               double from_s) {
  auto impl = std::make_unique<SoundImpl>();
  if (auto e = impl->decoder.open(path, AVMEDIA_TYPE_AUDIO, from_s); !e.empty()) return std::unexpected(e);
  if (impl->decoder.stream < 0) return std::unique_ptr<SoundReader>();
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  auto* c = impl->decoder.codec.get();
  // A decoder that states no channel layout is treated as having two channels, since the resampler
  // needs a layout for its input.
  if (c->ch_layout.nb_channels == 0) av_channel_layout_default(&c->ch_layout, 2);
  SwrContext* raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, SOUND_RATE, &c->ch_layout, c->sample_fmt,
                               c->sample_rate, 0, nullptr);
  if (rc < 0 || !raw) return std::unexpected(av_text(rc));
  impl->resample.reset(raw);
  if (rc = swr_init(raw); rc < 0) return std::unexpected(av_text(rc));
  return std::make_unique<AvSoundReader>(std::move(impl));
}

// Each round decodes one frame and resamples it. When the decoder has ended, a round with null
// input flushes what the resampler still holds, and later calls answer nothing.
std::expected<std::optional<SoundChunk>, std::string> AvSoundReader::next() {
  auto& m = *impl_;
  for (;;) {
    if (m.drained) return std::nullopt;
    auto frame = m.decoder.next();
    if (!frame) return std::unexpected(frame.error());
    SoundChunk chunk;
    int in_frames = *frame ? (*frame)->nb_samples : 0;
    if (*frame && !m.first_s) {
      auto tb = m.decoder.input->streams[m.decoder.stream]->time_base;
      // The frame's own time: it accounts for the priming samples the decoder dropped.
      auto ts = (*frame)->pts != AV_NOPTS_VALUE ? (*frame)->pts : (*frame)->best_effort_timestamp;
      m.first_s = seconds_of(ts, tb);
    }
    // This is an upper bound on the output, so the buffer is made that large first and cut to the
    // real count after the conversion.
    int room = swr_get_out_samples(m.resample.get(), in_frames);
    if (room <= 0 && !*frame) {
      m.drained = true;
      return std::nullopt;
    }
    chunk.samples.resize(static_cast<std::size_t>(std::max(room, 0)) * SOUND_CHANNELS);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(chunk.samples.data())};
    const uint8_t** in = *frame ? const_cast<const uint8_t**>((*frame)->extended_data) : nullptr;
    int got = swr_convert(m.resample.get(), out, room, in, in_frames);
    if (got < 0) return std::unexpected(av_text(got));
    if (!*frame) m.drained = true;
    // The resampler may keep all its input for now. The loop then decodes further, or ends if that
    // was the flush.
    if (got == 0) continue;
    chunk.samples.resize(static_cast<std::size_t>(got) * SOUND_CHANNELS);
    // Times are counted from the frames given out, not read from each packet, so chunks join
    // without gaps or overlaps. With a first time of 2.0 s and `SOUND_RATE` frames already out,
    // the next chunk is at 3.0 s.
    chunk.time_s = m.first_s.value_or(0) + static_cast<double>(m.frames_out) / SOUND_RATE;
    m.frames_out += got;
    return chunk;
  }
}

// ------------------------------------------------------------------ writer

namespace {

// The two stream pointers belong to `out`. A null `audio` means that the file has no sound track.
struct PartImpl {
  Output out;
  Codec video;
  Codec audio;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  Scale scale;
  Packet held;                         // the latest picture packet, waiting for its duration
  std::vector<float> fifo;             // interleaved sound not yet encoded
  std::int64_t sound_frames_in = 0;    // sound frames accepted, silence included
  std::int64_t sound_frames_sent = 0;  // sound frames handed to the encoder
  std::int64_t last_picture_pts = -1;

  // The muxer may change a stream's time base when it writes the header, so times and duration are
  // converted from the encoder's base here. The muxer takes over the packet's data and leaves the
  // packet blank.
  std::string write(AVPacket* packet, AVCodecContext* codec, AVStream* stream) {
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    int rc = av_interleaved_write_frame(out.get(), packet);
    return rc < 0 ? av_text(rc) : std::string{};
  }

  // Picture packets leave one late, so that each gets the time until the next as its duration.
  std::string put_picture_packet(AVPacket* packet) {
    // Packets at 0 and then 3000 give the first a duration of 3000, or 1/30 s at 1/90000. The very
    // last packet has no successor and is left to `finish`.
    if (held) {
      held->duration = packet->pts - held->pts;
      if (auto e = write(held.get(), video.get(), video_stream); !e.empty()) return e;
    }
    // A clone is kept because `drain_video` clears its own packet before the next round.
    held.reset(av_packet_clone(packet));
    return {};
  }

  // Takes out the packets that are ready. EAGAIN means that the encoder wants more input, and EOF
  // that a flush is complete. A flush is final: the encoder accepts no pictures after it.
  std::string drain_video(bool flush) {
    if (flush) avcodec_send_frame(video.get(), nullptr);
    Packet packet(av_packet_alloc());
    for (;;) {
      int rc = avcodec_receive_packet(video.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_text(rc);
      if (auto e = put_picture_packet(packet.get()); !e.empty()) return e;
      av_packet_unref(packet.get());
    }
  }

  // Same loop as for pictures, but the packets are written at once, with the durations the encoder
  // gave them.
  std::string drain_audio(bool flush) {
    if (flush) avcodec_send_frame(audio.get(), nullptr);
    Packet packet(av_packet_alloc());
    for (;;) {
      int rc = avcodec_receive_packet(audio.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_text(rc);
      if (auto e = write(packet.get(), audio.get(), audio_stream); !e.empty()) return e;
      av_packet_unref(packet.get());
    }
  }

  // Takes `frames` stereo frames from the front of the fifo, which must hold at least that many,
  // and splits them into the two planes the encoder expects.
  std::string encode_sound(std::size_t frames) {
    Frame frame(av_frame_alloc());
    frame->nb_samples = static_cast<int>(frames);
    frame->format = audio->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
    frame->sample_rate = SOUND_RATE;
    // The buffer is sized from the sample count, format and layout, so these must be set before.
    if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) return av_text(rc);
    auto* left = reinterpret_cast<float*>(frame->extended_data[0]);
    auto* right = reinterpret_cast<float*>(frame->extended_data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = fifo[i * 2];
      right[i] = fifo[i * 2 + 1];
    }
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    // The encoder's time base is one sound frame, so the count of frames sent so far is the
    // presentation time.
    frame->pts = sound_frames_sent;
    sound_frames_sent += static_cast<std::int64_t>(frames);
    if (int rc = avcodec_send_frame(audio.get(), frame.get()); rc < 0) return av_text(rc);
    return drain_audio(false);
  }
};

// Pictures and sound may be passed in turn as they come, each in rising time, and `finish` is
// called once at the end.
class AvPartWriter final : public PartWriter {
 public:
  explicit AvPartWriter(std::unique_ptr<PartImpl> impl) : impl_(std::move(impl)) {}
  std::expected<void, std::string> picture(const Picture& picture, double at_s) override;
  std::expected<void, std::string> sound(std::span<const float> interleaved, double at_s) override;
  std::expected<void, std::string> finish(double end_s) override;

 private:
  std::unique_ptr<PartImpl> impl_;
};

}  // namespace

// The order matters: the encoders are opened first, their parameters are copied into the streams,
// and the header is written when both streams exist.
std::expected<std::unique_ptr<PartWriter>, std::string> av::open_part_writer(const std::filesystem::path& path,
                                                                             const PictureFormat& format, bool sound) {
  auto impl = std::make_unique<PartImpl>();
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()); rc < 0)
    return std::unexpected(av_text(rc));
  impl->out.reset(raw);

  // An HEVC source stays HEVC if libx265 is built in; otherwise libx264 is used.
  const AVCodec* encoder = avcodec_find_encoder_by_name(format.hevc ? "libx265" : "libx264");
  if (!encoder) encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) return std::unexpected("the encoder rejected the trimmed video");
  impl->video.reset(avcodec_alloc_context3(encoder));
  auto* v = impl->video.get();
  // Even sizes for 4:2:0.
  v->width = static_cast<int>(format.width + (format.width & 1));
  v->height = static_cast<int>(format.height + (format.height & 1));
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->time_base = PICTURE_BASE;
  v->framerate = av_d2q(format.fps, 100000);
  // At 29.97 fps the distance is 59.94, rounded to 60 pictures. Very low rates would round to 0,
  // so it is at least 1.
  v->gop_size = std::max(1, static_cast<int>(std::lround(format.fps * KEY_FRAME_EVERY_S)));
  v->keyint_min = v->gop_size;
  // Without B-frames packets leave in presentation order. `put_picture_packet` depends on this, as
  // the difference of two times could otherwise be negative.
  v->max_b_frames = 0;
  v->thread_count = 0;
  v->colorspace = static_cast<AVColorSpace>(format.color_space);
  v->color_range = static_cast<AVColorRange>(format.color_range);
  v->color_primaries = static_cast<AVColorPrimaries>(format.color_primaries);
  v->color_trc = static_cast<AVColorTransferCharacteristic>(format.color_transfer);
  // MP4 keeps the codec's headers in the track description, not in the packets. The flag must be
  // set before the encoder is opened, and the parameters copied afterwards, when the headers
  // exist.
  if (impl->out->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "veryfast", 0);
  av_dict_set(&options, "crf", "20", 0);
  // Turns off libx264's extra key frames at scene cuts, so that they keep to the regular distance.
  if (std::string_view(encoder->name) == "libx264") av_dict_set(&options, "sc_threshold", "0", 0);
  int rc = avcodec_open2(v, encoder, &options);
  // Opening leaves unrecognised options in the dictionary, so it is freed before the result is
  // checked.
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(av_text(rc));
  impl->video_stream = avformat_new_stream(impl->out.get(), nullptr);
  if (!impl->video_stream) return std::unexpected("the encoder rejected the trimmed video");
  avcodec_parameters_from_context(impl->video_stream->codecpar, v);
  impl->video_stream->time_base = v->time_base;
  if (!format.display_matrix.empty()) {
    auto* m = av_stream_new_side_data(impl->video_stream, AV_PKT_DATA_DISPLAYMATRIX, format.display_matrix.size());
    if (m) std::memcpy(m, format.display_matrix.data(), format.display_matrix.size());
  }

  if (sound) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return std::unexpected("the encoder rejected the trimmed video");
    impl->audio.reset(avcodec_alloc_context3(aac));
    auto* a = impl->audio.get();
    // Planar floats, matching the separate left and right planes that `encode_sound` fills.
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = SOUND_RATE;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&a->ch_layout, &stereo);
    a->bit_rate = 128000;
    a->time_base = {1, SOUND_RATE};
    if (impl->out->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (rc = avcodec_open2(a, aac, nullptr); rc < 0) return std::unexpected(av_text(rc));
    impl->audio_stream = avformat_new_stream(impl->out.get(), nullptr);
    if (!impl->audio_stream) return std::unexpected("the encoder rejected the trimmed video");
    avcodec_parameters_from_context(impl->audio_stream->codecpar, a);
    impl->audio_stream->time_base = a->time_base;
  }

  if (rc = avio_open(&impl->out->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0) return std::unexpected(av_text(rc));
  AVDictionary* mux = nullptr;
  // The index is moved in front of the samples when the trailer is written.
  av_dict_set(&mux, "movflags", "+faststart", 0);
  rc = avformat_write_header(impl->out.get(), &mux);
  av_dict_free(&mux);
  if (rc < 0) return std::unexpected(av_text(rc));
  return std::make_unique<AvPartWriter>(std::move(impl));
}

// Encodes one picture at `at_s` on the target's clock and writes the packets that become ready.
std::expected<void, std::string> AvPartWriter::picture(const Picture& picture, double at_s) {
  auto& m = *impl_;
  const AVFrame* in = picture.frame.get();
  Frame frame(av_frame_alloc());
  auto* v = m.video.get();
  // A picture that already fits is only referenced, not copied. Others are converted and scaled: a
  // 641x361 source has a 642x362 target because of the even sizes, so it takes the second path.
  if (in->format == v->pix_fmt && in->width == v->width && in->height == v->height) {
    av_frame_ref(frame.get(), in);
  } else {
    frame->format = v->pix_fmt;
    frame->width = v->width;
    frame->height = v->height;
    if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) return std::unexpected(av_text(rc));
    // The call reuses the old context or frees it, so ownership is released first; otherwise it
    // could be freed twice.
    m.scale.reset(sws_getCachedContext(m.scale.release(), in->width, in->height, static_cast<AVPixelFormat>(in->format),
                                       v->width, v->height, v->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m.scale) return std::unexpected("a picture could not be written");
    sws_scale(m.scale.get(), in->data, in->linesize, 0, in->height, frame->data, frame->linesize);
  }
  // The decoded frame still carries its type from the source, which the encoder could take as a
  // demand for that type.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  auto pts = static_cast<int64_t>(std::llround(at_s / av_q2d(PICTURE_BASE)));
  // Times must rise strictly. If two pictures both round to 45000 (0.5 s), the second gets 45001.
  if (pts <= m.last_picture_pts) pts = m.last_picture_pts + 1;
  frame->pts = pts;
  m.last_picture_pts = pts;
  if (int rc = avcodec_send_frame(v, frame.get()); rc < 0) return std::unexpected(av_text(rc));
  if (auto e = m.drain_video(false); !e.empty()) return std::unexpected(e);
  return {};
}

// Places the chunk at `at_s` by filling any gap before it with silence. A chunk timed earlier than
// the sound already accepted is appended directly behind it.
std::expected<void, std::string> AvPartWriter::sound(std::span<const float> interleaved, double at_s) {
  auto& m = *impl_;
  if (!m.audio) return {};
  auto at = static_cast<std::int64_t>(std::llround(at_s * SOUND_RATE));
  // If `SOUND_RATE` is 48000, a chunk at 0.5 s belongs at frame 24000; with 23000 frames accepted,
  // 1000 silent frames go in first.
  if (at > m.sound_frames_in) {
    m.fifo.insert(m.fifo.end(), static_cast<std::size_t>(at - m.sound_frames_in) * SOUND_CHANNELS, 0.0f);
    m.sound_frames_in = at;
  }
  m.fifo.insert(m.fifo.end(), interleaved.begin(), interleaved.end());
  m.sound_frames_in += static_cast<std::int64_t>(interleaved.size() / SOUND_CHANNELS);
  auto size = static_cast<std::size_t>(m.audio->frame_size);
  // The encoder takes blocks of exactly `frame_size` frames, except for the last. With 1024, a
  // fifo of 2500 frames gives two blocks, and 452 frames wait for more sound or for `finish`.
  while (m.fifo.size() / SOUND_CHANNELS >= size) {
    if (auto e = m.encode_sound(size); !e.empty()) return std::unexpected(e);
  }
  return {};
}

// Flushes pictures, then sound, before the trailer, because the index written there must cover
// each packet.
std::expected<void, std::string> AvPartWriter::finish(double end_s) {
  auto& m = *impl_;
  if (auto e = m.drain_video(true); !e.empty()) return std::unexpected(e);
  // The last picture lasts until `end_s`: held at 87000 with an end of 1.0 s (90000), it gets
  // 3000. If the end is not later, the packet keeps the duration it has.
  if (m.held) {
    auto end = static_cast<int64_t>(std::llround(end_s / av_q2d(PICTURE_BASE)));
    if (end > m.held->pts) m.held->duration = end - m.held->pts;
    if (auto e = m.write(m.held.get(), m.video.get(), m.video_stream); !e.empty()) return std::unexpected(e);
    m.held.reset();
  }
  if (m.audio) {
    // Only the final block may be shorter than `frame_size`, so the remainder is encoded just
    // before the flush.
    if (!m.fifo.empty()) {
      if (auto e = m.encode_sound(m.fifo.size() / SOUND_CHANNELS); !e.empty()) return std::unexpected(e);
    }
    if (auto e = m.drain_audio(true); !e.empty()) return std::unexpected(e);
  }
  if (int rc = av_write_trailer(m.out.get()); rc < 0) return std::unexpected(av_text(rc));
  // Closing writes out buffered bytes and can still fail, for example on a full disk, so its
  // result is reported too.
  if (int rc = avio_closep(&m.out->pb); rc < 0) return std::unexpected(av_text(rc));
  return {};
}

}  // namespace platform::ffmpeg
