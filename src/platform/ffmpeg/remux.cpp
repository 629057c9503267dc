/*
 * Copies the packets of a time range into a new MP4 in one pass. The wanted streams are mapped and
 * the header written, then the input is sought back to the start and each packet is kept or
 * dropped by its presentation time. Kept packets are shifted so that `part.from_s` becomes time 0.
 * The loop ends when each mapped stream has passed `part.end_s` or the input runs out, and only
 * then is the trailer written. An error or a cancel returns early and leaves the target file where
 * it is.
 */
#include "platform/ffmpeg/remux.hpp"

#include <cmath>
#include <vector>

#include "platform/ffmpeg/av_support.hpp"
#include "platform/ffmpeg/module.hpp"

namespace platform::ffmpeg {
namespace {

// Slack for comparing times that were turned from ticks into doubles. At 0.1 ms it stays far below
// the gap between pictures, about 16.7 ms at 60 fps.
constexpr double SAME_TIME_S = 1e-4;

// Freeing the context does not close its file, so the file is closed first. After a normal end
// `pb` is already null and that step is skipped.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

using Result = std::expected<void, std::variant<Stopped, std::string>>;
Result fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

namespace av {

Result copy_part(const std::filesystem::path& source, const std::filesystem::path& target, const CopyPart& part) {
  Input in;
  if (auto e = open_input(source.c_str(), in); !e.empty()) return fail(e);
  if (int rc = avformat_find_stream_info(in.get(), nullptr); rc < 0) return fail(av_text(rc));

  AVFormatContext* raw = nullptr;
  if (int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", target.c_str()); rc < 0) return fail(av_text(rc));
  Output out(raw);

  // Pictures and sound only; the output's streams in the input's order.
  std::vector<int> map(in->nb_streams, -1);
  int video = -1;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = in->streams[i];
    auto type = s->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    // Cover art is stored as a video stream with a single still, so it must not be taken for the
    // pictures.
    if (type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    AVStream* o = avformat_new_stream(out.get(), nullptr);
    if (!o) return fail("could not add a track");
    if (int rc = avcodec_parameters_copy(o->codecpar, s->codecpar); rc < 0) return fail(av_text(rc));
    // The tag belongs to the source's container; 0 lets the MP4 muxer choose its own.
    o->codecpar->codec_tag = 0;
    o->time_base = s->time_base;
    // Stream side data, such as the display matrix that turns the picture, is copied separately
    // from the codec parameters.
    for (int k = 0; k < s->nb_side_data; ++k) {
      auto* copy = av_stream_new_side_data(o, s->side_data[k].type, s->side_data[k].size);
      if (copy) std::copy_n(s->side_data[k].data, s->side_data[k].size, copy);
    }
    map[i] = o->index;
    if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
  }
  if (int rc = avio_open(&out->pb, target.c_str(), AVIO_FLAG_WRITE); rc < 0) return fail(av_text(rc));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  int rc = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  if (rc < 0) return fail(av_text(rc));

  const int seek_stream = video >= 0 ? video : -1;
  const AVRational seek_base = video >= 0 ? in->streams[video]->time_base : AVRational{1, AV_TIME_BASE};
  // The slack keeps rounding from landing one tick early, which would seek to the key frame
  // before. With a 1/90000 base, 2.0 s gives tick 180009, and a key frame at 180000 is still
  // found.
  auto seek_ts = static_cast<int64_t>(std::floor((part.from_s + SAME_TIME_S) / av_q2d(seek_base)));
  if (part.from_s > 0 && av_seek_frame(in.get(), seek_stream, seek_ts, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(in.get(), seek_stream, 0, AVSEEK_FLAG_BACKWARD);

  std::vector<bool> started(in->nb_streams, false), finished(in->nb_streams, false);
  std::size_t open_streams = 0;
  for (int m : map) open_streams += m >= 0;
  Packet packet(av_packet_alloc());
  // The lower bound keeps the progress fraction from dividing by zero when the range is empty.
  double span = std::max(part.end_s - part.from_s, 1e-6);
  while (open_streams > 0) {
    if (part.cancelled && part.cancelled()) return std::unexpected(Stopped::Cancelled);
    rc = av_read_frame(in.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(av_text(rc));
    const int i = packet->stream_index;
    AVStream* s = in->streams[i];
    if (map[i] < 0 || finished[i] || packet->pts == AV_NOPTS_VALUE) {
      av_packet_unref(packet.get());
      continue;
    }
    double t = seconds_of(packet->pts, s->time_base);
    double d = seconds_of(packet->duration, s->time_base);
    bool is_video = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    bool keep;
    if (is_video) {
      // From the key frame on; in presentation order pictures before it belong to the one before.
      if (!started[i]) started[i] = (packet->flags & AV_PKT_FLAG_KEY) && t >= part.from_s - SAME_TIME_S;
      keep = started[i] && t >= part.from_s - SAME_TIME_S && t < part.end_s - SAME_TIME_S;
      // Without reordering the first picture past the end ends the track.
      if (started[i] && t >= part.end_s - SAME_TIME_S && packet->dts != AV_NOPTS_VALUE &&
          seconds_of(packet->dts, s->time_base) >= part.end_s - SAME_TIME_S) {
        // Decode times rise and do not exceed a packet's own presentation time, so once the decode
        // time is past the end no later packet can be shown before it.
        finished[i] = true;
        --open_streams;
      }
    } else {
      // The packet that holds the encoder's priming before the first sound stays with it.
      keep = t + d > part.from_s - SAME_TIME_S && t < part.end_s - SAME_TIME_S;
      // Sound packets are not reordered, so the first one past the end closes the track.
      if (t >= part.end_s - SAME_TIME_S) {
        finished[i] = true;
        --open_streams;
      }
    }
    if (!keep) {
      av_packet_unref(packet.get());
      continue;
    }
    if (part.progress && is_video) part.progress(std::clamp((t - part.from_s) / span, 0.0, 1.0));
    // The shift is counted in the stream's own ticks: 2.0 s is 180000 at 1/90000 and 96000 at
    // 1/48000. A sound packet that straddles the start, say at tick 95520, gets the negative time
    // -480.
    auto shift = static_cast<int64_t>(std::llround(part.from_s / av_q2d(s->time_base)));
    packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    AVStream* o = out->streams[map[i]];
    av_packet_rescale_ts(packet.get(), s->time_base, o->time_base);
    packet->stream_index = map[i];
    // The byte position describes the source file and means nothing in the target.
    packet->pos = -1;
    rc = av_interleaved_write_frame(out.get(), packet.get());
    if (rc < 0) return fail(av_text(rc));
  }
  if (rc = av_write_trailer(out.get()); rc < 0) return fail(av_text(rc));
  // Closed here rather than by `OutputCloser`, so that a write error in the last buffered bytes is
  // still reported.
  if (rc = avio_closep(&out->pb); rc < 0) return fail(av_text(rc));
  if (part.progress) part.progress(1.0);
  return {};
}

}  // namespace av
}  // namespace platform::ffmpeg
