/*
 * Makes a copy of a recording in which all sound tracks are summed into one AAC track, while the
 * picture packets are copied without decoding. Packets are read in file order: picture packets go
 * straight to the output, sound packets through their track's decoder and resampler into a queue.
 * From the queues mix_ready takes frames for write_sound to encode. Positions counted in 1/48000 s
 * line the tracks up with each other. At the end the decoders are drained first, then the queues,
 * then the encoder, and last the trailer is written.
 */
#include "platform/ffmpeg/mix.hpp"

#include "platform/ffmpeg/module.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ffmpeg {

namespace {

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Closes the input on every return path; FFmpeg accepts a context that was never opened.
struct InputFile {
  AVFormatContext* ctx = nullptr;
  ~InputFile() { avformat_close_input(&ctx); }
};
struct OutputFile {
  AVFormatContext* ctx = nullptr;
  bool header = false;
  // The file has to be closed before the context that holds it is freed. After a successful run it
  // is closed already and `pb` is null.
  ~OutputFile() {
    if (ctx == nullptr) return;
    if (ctx->pb != nullptr) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};

// One decoded sound track, as stereo 48 kHz samples from position `base`.
struct Track {
  // Owns its decoder and resampler. `base` stays empty until the first frame is decoded, which is
  // how a track that has not begun is told from one that begins at 0.
  int index = -1;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  std::optional<std::int64_t> base;  // position of samples.front() in 1/48000 s
  std::deque<std::int16_t> samples;  // interleaved stereo
  bool done = false;
  ~Track() {
    avcodec_free_context(&dec);
    swr_free(&swr);
  }
  // One past the last queued position. Two values make one position, so base 48000 with 9600
  // values ends at 52800.
  std::int64_t end() const { return base ? *base + static_cast<std::int64_t>(samples.size() / 2) : 0; }
};

}  // namespace

namespace av {

// True when the mixed copy is complete in `scratch`, false when there are fewer than two sound
// tracks to mix. After an error `scratch` may hold an unfinished file, which is not removed here.
std::expected<bool, std::string> mix_tracks(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                            std::chrono::steady_clock::duration stall_limit) {
  av::quiet_libraries();
  InputFile in;
  int r = avformat_open_input(&in.ctx, work.c_str(), nullptr, nullptr);
  if (r < 0) return std::unexpected("could not read the recording back: " + av_text(r));
  if ((r = avformat_find_stream_info(in.ctx, nullptr)) < 0)
    return std::unexpected("could not read the recording back: " + av_text(r));

  std::vector<int> video, audio;
  for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
    auto type = in.ctx->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) video.push_back(static_cast<int>(i));
    if (type == AVMEDIA_TYPE_AUDIO) audio.push_back(static_cast<int>(i));
  }
  // Decided before the output is opened, so `scratch` is not touched in this case.
  if (audio.size() < 2) return false;
  if (video.size() != 1) return std::unexpected(fmt::format("{} picture tracks, not one", video.size()));

  std::vector<std::unique_ptr<Track>> tracks;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  for (int index : audio) {
    auto t = std::make_unique<Track>();
    t->index = index;
    const AVCodecParameters* par = in.ctx->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return std::unexpected(std::string("the sound could not be read back"));
    t->dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(t->dec, par);
    if (avcodec_open2(t->dec, codec, nullptr) < 0)
      return std::unexpected(std::string("the sound could not be read back"));
    // Brings each track to the same rate, layout and sample format; only then can they be added
    // value by value.
    if (swr_alloc_set_opts2(&t->swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &t->dec->ch_layout, t->dec->sample_fmt,
                            t->dec->sample_rate, 0, nullptr) < 0 ||
        swr_init(t->swr) < 0) {
      return std::unexpected(std::string("the sound could not be read back"));
    }
    tracks.push_back(std::move(t));
  }

  OutputFile out;
  r = avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", scratch.c_str());
  if (r < 0) return std::unexpected("could not start writing the mixed copy: " + av_text(r));
  AVStream* in_video = in.ctx->streams[video[0]];
  AVStream* picture = avformat_new_stream(out.ctx, nullptr);
  if (picture == nullptr || avcodec_parameters_copy(picture->codecpar, in_video->codecpar) < 0) {
    return std::unexpected(std::string("the encoder rejected the picture track"));
  }
  // The tag belongs to the source container; zero lets the MP4 muxer pick one that fits.
  picture->codecpar->codec_tag = 0;
  picture->time_base = in_video->time_base;

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* enc = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
  // Frees the encoder on each of the early returns below.
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> enc_owner(
      enc, [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (enc == nullptr) return std::unexpected(std::string("the encoder rejected the sound track"));
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = 48000;
  enc->bit_rate = 128000;
  av_channel_layout_copy(&enc->ch_layout, &stereo);
  enc->time_base = AVRational{1, 48000};
  // MP4 keeps the codec's setup data in the file header instead of the packets. The encoder must
  // be told before it is opened.
  if (out.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVStream* sound = avformat_new_stream(out.ctx, nullptr);
  // The parameters are copied after opening, because the encoder fills in its setup data only
  // then.
  if (sound == nullptr || avcodec_open2(enc, aac, nullptr) < 0 ||
      avcodec_parameters_from_context(sound->codecpar, enc) < 0) {
    return std::unexpected(std::string("the encoder rejected the sound track"));
  }
  sound->time_base = enc->time_base;

  // Both streams must be complete here: the header describes them and fixes their time bases,
  // which the muxer may change from the ones asked for.
  if ((r = avio_open(&out.ctx->pb, scratch.c_str(), AVIO_FLAG_WRITE)) < 0 ||
      (r = avformat_write_header(out.ctx, nullptr)) < 0) {
    return std::unexpected("could not start writing the mixed copy: " + av_text(r));
  }

  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> outpkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> mixed(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  // The encoder takes frames of a fixed size; 1024 serves when it names none.
  const int frame_size = enc->frame_size > 0 ? enc->frame_size : 1024;
  std::optional<std::int64_t> position;  // of the next mixed sample
  std::string failure;

  // Encodes one frame and writes whatever packets come out, which may be none. A null frame drains
  // the encoder. Writing takes over the packet's data, so `outpkt` can be used again at once.
  auto write_sound = [&](AVFrame* f) -> bool {
    if (avcodec_send_frame(enc, f) < 0) return false;
    while (avcodec_receive_packet(enc, outpkt.get()) >= 0) {
      av_packet_rescale_ts(outpkt.get(), enc->time_base, sound->time_base);
      outpkt->stream_index = sound->index;
      if (av_interleaved_write_frame(out.ctx, outpkt.get()) < 0) return false;
    }
    return true;
  };

  // Mixes every whole frame that all tracks have reached (a finished track counts as silence).
  auto mix_ready = [&](bool flush) -> bool {
    for (;;) {
      // Mixing starts at the earliest track's base, but only once each track has begun or
      // finished. Starting sooner could skip the opening samples of a track that is still to
      // report an earlier base. When flushing there is nothing left to wait for.
      if (!position) {
        std::optional<std::int64_t> start;
        bool all = true;
        for (auto& t : tracks) {
          if (t->base) {
            start = start ? std::min(*start, *t->base) : *t->base;
          } else if (!t->done) {
            all = false;
          }
        }
        if (!start || (!all && !flush)) return true;
        position = start;
      }
      // The end of what all unfinished tracks have delivered. From position 0, with tracks
      // reaching 5000 and 3000, two frames of 1024 are mixed and the remaining 952 wait for more
      // sound.
      std::int64_t reach = INT64_MAX;
      bool any = false;
      for (auto& t : tracks) {
        if (!t->done) reach = std::min(reach, t->base ? t->end() : *position);
        if (t->base && t->end() > *position) any = true;
      }
      std::int64_t n = std::min<std::int64_t>(frame_size, (reach == INT64_MAX ? INT64_MAX : reach - *position));
      // No more sound will come, so the longest track decides and the final frame may be shorter.
      if (flush) {
        std::int64_t longest = *position;
        for (auto& t : tracks) longest = std::max(longest, t->end());
        n = std::min<std::int64_t>(frame_size, longest - *position);
      }
      // Until the flush only whole frames go out, since the encoder takes a short one only as its
      // last.
      if (!any || n <= 0 || (!flush && n < frame_size)) return true;
      mixed->nb_samples = static_cast<int>(n);
      mixed->format = AV_SAMPLE_FMT_FLTP;
      mixed->sample_rate = 48000;
      av_channel_layout_copy(&mixed->ch_layout, &stereo);
      if (av_frame_get_buffer(mixed.get(), 0) < 0) return false;
      auto* left = reinterpret_cast<float*>(mixed->data[0]);
      auto* right = reinterpret_cast<float*>(mixed->data[1]);
      for (std::int64_t i = 0; i < n; ++i) {
        int sum[2] = {0, 0};
        for (auto& t : tracks) {
          if (!t->base) continue;
          // The index in this track's queue. With base 4800 and position 4096 the track joins at i
          // = 704; before that, and past its end, it adds silence.
          std::int64_t k = *position + i - *t->base;
          if (k < 0 || k >= static_cast<std::int64_t>(t->samples.size() / 2)) continue;
          sum[0] += t->samples[static_cast<std::size_t>(k) * 2];
          sum[1] += t->samples[static_cast<std::size_t>(k) * 2 + 1];
        }
        // The sum is held to 16 bits before scaling, so loud passages clip instead of exceeding
        // full scale: 30000 + 10000 becomes 32767.
        left[i] = static_cast<float>(std::clamp(sum[0], -32768, 32767)) / 32768.0f;
        right[i] = static_cast<float>(std::clamp(sum[1], -32768, 32767)) / 32768.0f;
      }
      // The encoder's time base is 1/48000, so the position is the timestamp as it stands.
      mixed->pts = *position;
      bool ok = write_sound(mixed.get());
      av_frame_unref(mixed.get());
      if (!ok) return false;
      *position += n;
      // Drops what has been mixed and moves the base by the same amount, so end() stays put. With
      // base 0, 5000 positions queued and 1024 mixed, the base becomes 1024 and 3976 remain. A
      // track that starts later is left alone.
      for (auto& t : tracks) {
        if (!t->base || *t->base >= *position) continue;
        auto drop = std::min<std::int64_t>(*position - *t->base, static_cast<std::int64_t>(t->samples.size() / 2));
        t->samples.erase(t->samples.begin(), t->samples.begin() + drop * 2);
        *t->base += drop;
      }
    }
  };

  // Empties the decoder into the track's queue. It has to run after every packet sent, so that the
  // decoder has room for the next one.
  auto take_frames = [&](Track& t) -> bool {
    for (;;) {
      int got = avcodec_receive_frame(t.dec, frame.get());
      // The decoder wants another packet, which is the normal way out while reading.
      if (got == AVERROR(EAGAIN)) return true;
      if (got == AVERROR_EOF) {
        t.done = true;
        return true;
      }
      if (got < 0) return false;
      // Only the first frame's timestamp places the track; later samples are appended directly
      // behind it. A timestamp of 90 in 1/1000 s gives base 4320, and a negative one is raised to
      // 0.
      if (!t.base) {
        AVRational tb = in.ctx->streams[t.index]->time_base;
        std::int64_t pts = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
        t.base = std::max<std::int64_t>(0, av_rescale_q(pts, tb, AVRational{1, 48000}));
      }
      // An upper bound, counting samples the resampler still holds. The real number comes back
      // from swr_convert, and only that many pairs are queued.
      int max_out = swr_get_out_samples(t.swr, frame->nb_samples);
      std::vector<std::int16_t> buf(static_cast<std::size_t>(std::max(0, max_out)) * 2);
      auto* outp = reinterpret_cast<std::uint8_t*>(buf.data());
      int n =
          swr_convert(t.swr, &outp, max_out, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
      if (n < 0) return false;
      t.samples.insert(t.samples.end(), buf.begin(), buf.begin() + n * 2);
    }
  };

  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    r = av_read_frame(in.ctx, pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      failure = "the recording could not be read back to its end";
      break;
    }
    if (pkt->stream_index == video[0]) {
      // The muxer's time base may differ from the input's, so timestamps are converted for each
      // packet.
      av_packet_rescale_ts(pkt.get(), in_video->time_base, picture->time_base);
      pkt->stream_index = picture->index;
      // The byte position refers to the input file and means nothing in the new one.
      pkt->pos = -1;
      if (av_interleaved_write_frame(out.ctx, pkt.get()) < 0) {
        failure = "the picture could not be written";
        break;
      }
      last_progress = std::chrono::steady_clock::now();
    } else {
      for (auto& t : tracks) {
        if (t->index != pkt->stream_index) continue;
        if (avcodec_send_packet(t->dec, pkt.get()) < 0 || !take_frames(*t))
          failure = "the sound could not be read back";
      }
      if (failure.empty() && !mix_ready(false)) failure = "the sound could not be written";
      last_progress = std::chrono::steady_clock::now();
    }
    av_packet_unref(pkt.get());
    if (!failure.empty()) break;
    if (std::chrono::steady_clock::now() - last_progress > stall_limit) {
      failure = "the mixed copy stopped making progress";
      break;
    }
  }
  if (!failure.empty()) return std::unexpected(failure);
  // A null packet makes each decoder give up its delayed frames. All tracks must be through this
  // before the flush below, or their last sounds would be missing from the mix.
  for (auto& t : tracks) {
    avcodec_send_packet(t->dec, nullptr);
    if (!take_frames(*t)) return std::unexpected(std::string("the sound could not be read back"));
    t->done = true;
  }
  // The last mixed frames must reach the encoder before the null frame ends its input.
  if (!mix_ready(true) || !write_sound(nullptr)) return std::unexpected(std::string("the sound could not be written"));
  if ((r = av_write_trailer(out.ctx)) < 0) return std::unexpected("the mixed copy was not finished: " + av_text(r));
  // Closed here and not left to the destructor, so that an error in writing the last buffered
  // bytes is reported.
  if ((r = avio_closep(&out.ctx->pb)) < 0) return std::unexpected("the mixed copy was not finished: " + av_text(r));
  return true;
}

}  // namespace av
}  // namespace platform::ffmpeg
