// Small owners and helpers around the FFmpeg C structures, for this folder only.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <expected>
#include <memory>
#include <string>

namespace platform::ffmpeg {

inline std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scale = std::unique_ptr<SwsContext, ScaleFreer>;

// Opens a file for reading; the error as text.
inline std::string open_input(const char* path, Input& into) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path, nullptr, nullptr);
  if (rc < 0) return av_text(rc);
  into.reset(raw);
  return {};
}

// Clockwise quarter turns that show the stream upright, from its display matrix.
inline int quarter_turns(const AVStream* stream) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  double ccw = av_display_rotation_get(matrix);
  if (ccw != ccw) return 0;  // NaN
  int turns = static_cast<int>(std::lround(-ccw / 90.0));
  return ((turns % 4) + 4) % 4;
}

inline double seconds_of(int64_t ts, AVRational tb) {
  return ts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ts) * av_q2d(tb);
}

// The next decoded frame of one stream, reading packets until the decoder gives one; none at the
// end. `flushed` remembers that the end of the file was handed to the decoder. Packets the
// decoder calls damaged are skipped.
inline std::expected<Frame, std::string> decode_next(AVFormatContext* input, AVCodecContext* codec, int stream,
                                                     bool& flushed) {
  Frame frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  for (;;) {
    int rc = avcodec_receive_frame(codec, frame.get());
    if (rc == 0) return frame;
    if (rc == AVERROR_EOF) return Frame{};
    if (rc != AVERROR(EAGAIN)) return std::unexpected(av_text(rc));
    if (flushed) return Frame{};
    rc = av_read_frame(input, packet.get());
    if (rc == AVERROR_EOF) {
      flushed = true;
      avcodec_send_packet(codec, nullptr);
      continue;
    }
    if (rc < 0) return std::unexpected(av_text(rc));
    if (packet->stream_index == stream) {
      rc = avcodec_send_packet(codec, packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
        av_packet_unref(packet.get());
        return std::unexpected(av_text(rc));
      }
    }
    av_packet_unref(packet.get());
  }
}

}  // namespace platform::ffmpeg
