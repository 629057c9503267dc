/*
 * Finds the picture a video shows at a given time and returns it upright as RGBA.
 * open_frame_reader fills one Impl with the opened file, the decoder and the output limits, and
 * at() works on that state: it seeks only when it must, decodes forward with one picture of
 * lookahead, and has rgba() scale, colour-convert and turn the result. Position and pictures carry
 * over from call to call, which makes rising times cheap. Calls on one reader therefore must not
 * overlap.
 */
#include "platform/ffmpeg/frame_reader.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ffmpeg/av_support.hpp"
#include "platform/ffmpeg/module.hpp"

namespace platform::ffmpeg {
namespace {

// Pictures this close to a time count as shown at it.
constexpr double SAME_TIME_S = 1e-4;

// Picks the YUV matrix for the conversion to RGB; a wrong one shifts the colours.
int coefficients_of(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU709;  // untagged video is taken as HD video
  }
}

// Turns a tightly packed RGBA picture clockwise by quarter turns.
Rgba turned(Rgba in, int turns) {
  // Nothing to move, so the picture is handed back without a copy.
  if (turns == 0) return in;
  Rgba out;
  bool swap = turns % 2 == 1;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.pixels.resize(in.pixels.size());
  // Each pixel moves as one 32-bit unit, so the order of its channels doesn't matter.
  const auto* src = reinterpret_cast<const std::uint32_t*>(in.pixels.data());
  auto* dst = reinterpret_cast<std::uint32_t*>(out.pixels.data());
  std::uint32_t w = in.width, h = in.height;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t nx = 0, ny = 0;
      // For a 3×2 picture and one turn the result is 2×3, and the top left pixel (0,0) lands at
      // (1,0), the top right.
      if (turns == 1) nx = h - 1 - y, ny = x;
      if (turns == 2) nx = w - 1 - x, ny = h - 1 - y;
      if (turns == 3) nx = y, ny = w - 1 - x;
      dst[static_cast<std::size_t>(ny) * out.width + nx] = src[static_cast<std::size_t>(y) * w + x];
    }
  }
  return out;
}

// Between calls `shown` and `ahead` bracket the last time asked: shown_s is at or before it,
// ahead_s after it. Either may be empty, at the start or the end of the file.
struct Impl {
  Input input;
  Codec decoder;
  Scale scale;
  int stream = -1;
  AVRational time_base{1, 1};
  int turns = 0;
  std::uint32_t max_width = 1, max_height = 1;
  Frame shown;  // the last picture at or before the time asked
  Frame ahead;  // a picture after it, kept for the next time
  double shown_s = 0, ahead_s = 0;
  double decoded_s = -1;  // the latest picture decoded since the last seek
  bool started = false;
  bool flushed = false;
  bool ended = false;

  std::string seek(double t) {
    // Rounded down so that the target is never later than t: 1.5 s in a time base of 1/90000 is
    // 135000.
    auto ts = static_cast<int64_t>(std::floor(t / av_q2d(time_base)));
    int rc = av_seek_frame(input.get(), stream, std::max<int64_t>(ts, 0), AVSEEK_FLAG_BACKWARD);
    // Where no key frame can be found for that time, reading starts again from the beginning.
    if (rc < 0) rc = av_seek_frame(input.get(), stream, 0, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return av_text(rc);
    // The decoder still holds pictures from the old position. Flushing also lets it take packets
    // again after it was drained, which is why `flushed` is cleared with it.
    avcodec_flush_buffers(decoder.get());
    shown.reset();
    ahead.reset();
    decoded_s = -1;
    flushed = ended = false;
    started = true;
    return {};
  }

  // The next decoded picture in presentation order; none at the end.
  std::expected<Frame, std::string> decode_next() {
    // The qualified name reaches the free function in av_support.hpp; without it this method would
    // be meant.
    auto frame = ffmpeg::decode_next(input.get(), decoder.get(), stream, flushed);
    if (frame && *frame) decoded_s = seconds_of((*frame)->best_effort_timestamp, time_base);
    return frame;
  }

  // Tells whether seeking saves work: true when the index has a key frame at or before t that lies
  // beyond what is decoded. With 2 s decoded and t = 9, a key frame at 8 s means a seek; for t =
  // 2.5 with the last key frame at 0, decoding simply goes on. Without an index entry the answer
  // is no.
  bool key_frame_after_position(double t) {
    AVStream* s = input->streams[stream];
    auto ts = static_cast<int64_t>(std::floor((t + SAME_TIME_S) / av_q2d(time_base)));
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(s, ts, AVSEEK_FLAG_BACKWARD);
    if (!entry) return false;
    return seconds_of(entry->timestamp, time_base) > decoded_s + SAME_TIME_S;
  }

  std::expected<Rgba, std::string> rgba(const AVFrame* f) {
    std::uint32_t w = static_cast<std::uint32_t>(f->width), h = static_cast<std::uint32_t>(f->height);
    if (w == 0 || h == 0) return std::unexpected("the recording gave an empty picture");
    // The limits apply to the upright picture, but scaling comes before turning, so the sides are
    // swapped for the fit and swapped back for the output. A 1920×1080 frame with one turn and
    // limits of 540×960 fits at 0.5, is scaled to 960×540 and then turned to 540×960.
    bool swap = turns % 2 == 1;
    double dw = swap ? h : w, dh = swap ? w : h;
    // The 1.0 prevents enlarging. The lower bound of one pixel below keeps a very long, thin
    // picture from losing a side.
    double fit = std::min({1.0, max_width / dw, max_height / dh});
    auto ow = static_cast<std::uint32_t>(std::max(1.0, std::round(dw * fit)));
    auto oh = static_cast<std::uint32_t>(std::max(1.0, std::round(dh * fit)));
    Rgba out;
    out.width = swap ? oh : ow;
    out.height = swap ? ow : oh;
    // The call reuses the old context when nothing changed and frees it otherwise, so ownership
    // has to be released to it first.
    scale.reset(sws_getCachedContext(scale.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                     static_cast<int>(out.width), static_cast<int>(out.height), AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!scale) return std::unexpected("could not make a bitmap for the frame");
    // Set for each frame, as matrix and range may change within a stream. The output is full
    // range; 1 << 16 is 1.0 in fixed point for contrast and saturation.
    sws_setColorspaceDetails(scale.get(), sws_getCoefficients(coefficients_of(f->colorspace)),
                             f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out.width * 4), 0, 0, 0};
    if (sws_scale(scale.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0)
      return std::unexpected("could not make a bitmap for the frame");
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    return turned(std::move(out), turns);
  }
};

class AvFrameReader final : public FrameReader {
 public:
  explicit AvFrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::expected<Rgba, std::string> at(double t) override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace

std::expected<std::unique_ptr<FrameReader>, std::string> av::open_frame_reader(const std::filesystem::path& path,
                                                                               std::uint32_t max_width,
                                                                               std::uint32_t max_height) {
  auto impl = std::make_unique<Impl>();
  if (auto e = open_input(path.c_str(), impl->input); !e.empty()) return std::unexpected(e);
  const AVCodec* codec = nullptr;
  impl->stream = av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (impl->stream < 0 || !codec) return std::unexpected("the recording has no pictures");
  AVStream* s = impl->input->streams[impl->stream];
  impl->time_base = s->time_base;
  impl->turns = quarter_turns(s);
  // A limit of zero would make the fit zero, so at least one pixel is allowed.
  impl->max_width = std::max<std::uint32_t>(max_width, 1);
  impl->max_height = std::max<std::uint32_t>(max_height, 1);
  impl->decoder.reset(avcodec_alloc_context3(codec));
  if (!impl->decoder) return std::unexpected("the recording could not be decoded");
  avcodec_parameters_to_context(impl->decoder.get(), s->codecpar);
  // Zero lets FFmpeg choose the number of threads.
  impl->decoder->thread_count = 0;
  if (int rc = avcodec_open2(impl->decoder.get(), codec, nullptr); rc < 0) return std::unexpected(av_text(rc));
  return std::make_unique<AvFrameReader>(std::move(impl));
}

std::expected<Rgba, std::string> AvFrameReader::at(double t) {
  auto& m = *impl_;
  // Decoding only runs forward, so a time before the kept picture needs a seek.
  bool before = m.shown && t < m.shown_s - SAME_TIME_S;
  if (!m.started || before || m.key_frame_after_position(t)) {
    if (auto e = m.seek(t); !e.empty()) return std::unexpected(e);
  }
  // With pictures at 0, 0.04 and 0.08 s, t = 0.05 ends with 0.04 shown and 0.08 ahead. Asking for
  // 0.06 next stops at once and decodes nothing.
  for (;;) {
    if (m.ahead && m.ahead_s <= t + SAME_TIME_S) {
      // The move empties `ahead`, which is what makes the loop fetch another picture.
      m.shown = std::move(m.ahead);
      m.shown_s = m.ahead_s;
    }
    if (m.ahead || m.ended) break;
    auto next = m.decode_next();
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      m.ended = true;
      continue;
    }
    m.ahead = std::move(*next);
    m.ahead_s = seconds_of(m.ahead->best_effort_timestamp, m.time_base);
  }
  // For a time before the first picture nothing is shown yet, and the one ahead answers.
  const AVFrame* answer = m.shown ? m.shown.get() : m.ahead.get();
  if (!answer) return std::unexpected("the recording gave no picture");
  return m.rgba(answer);
}

}  // namespace platform::ffmpeg
