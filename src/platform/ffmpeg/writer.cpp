#include "platform/ffmpeg/writer.hpp"

#include "platform/ffmpeg/module.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <fmt/format.h>
#include <libyuv.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/diag.hpp"
#include "record/preset_choice.hpp"
#include "util/threads.hpp"

namespace platform::ffmpeg {

namespace {

using record::Lane;

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Frames waiting for an encoder. Full means "not ready": the sample queue never waits.
class Bounded {
 public:
  explicit Bounded(std::size_t capacity) : capacity_(capacity) {}
  bool ready() {
    std::lock_guard lock(mu_);
    return !ended_ && items_.size() < capacity_;
  }
  bool push(const record::Sample& s) {
    {
      std::lock_guard lock(mu_);
      if (ended_ || items_.size() >= capacity_) return false;
      items_.push_back(s);
    }
    cv_.notify_one();
    return true;
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_one();
  }
  // The next sample, or none once ended and drained.
  std::optional<record::Sample> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || ended_; });
    if (items_.empty()) return std::nullopt;
    auto s = std::move(items_.front());
    items_.pop_front();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<record::Sample> items_;
  std::size_t capacity_;
  bool ended_ = false;
};

// Converted pictures between the conversion thread and the encoder. The pictures are a pool of
// at most `capacity` frames, made as needed and used again once the encoder has taken them in,
// so the encoder can fall behind for a while (a busy machine) without the entry queue filling.
class FramePipe {
 public:
  FramePipe(std::size_t capacity, int width, int height) : capacity_(capacity), width_(width), height_(height) {}
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;
  ~FramePipe() {
    for (auto* f : spare_) av_frame_free(&f);
    for (auto* f : ready_) av_frame_free(&f);
  }
  // A frame to write into: a spare one, a new one while the pool is below its capacity, or
  // the first one the encoder gives back. None when a frame cannot be made.
  AVFrame* take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !spare_.empty() || made_ < capacity_; });
    if (!spare_.empty()) {
      AVFrame* f = spare_.back();
      spare_.pop_back();
      // A repeat still waiting for the encoder may share its picture: that one gets a new one.
      if (av_frame_make_writable(f) < 0) {
        av_frame_free(&f);
        --made_;
        return nullptr;
      }
      return f;
    }
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width_;
    f->height = height_;
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_SMPTE170M;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return nullptr;
    }
    ++made_;
    return f;
  }
  void put(AVFrame* f) {
    {
      std::unique_lock lock(mu_);
      // Repeats take no frame from the pool, so they wait here for room instead.
      if (f->opaque == REPEAT) cv_.wait(lock, [&] { return ready_.size() < capacity_; });
      ready_.push_back(f);
    }
    cv_.notify_all();
  }
  void give_back(AVFrame* f) {
    {
      std::lock_guard lock(mu_);
      if (f->opaque == REPEAT) {
        av_frame_free(&f);  // a repeat only shared a pool frame's picture
        return;
      }
      spare_.push_back(f);
    }
    cv_.notify_all();
  }
  // Marks a frame that shares the picture of a pool frame (an unchanged screen shown again).
  static inline int REPEAT_MARK = 0;
  static constexpr void* REPEAT = &REPEAT_MARK;
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  // The next converted frame in order, or none once ended and drained.
  AVFrame* next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty()) return nullptr;
    AVFrame* f = ready_.front();
    ready_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return f;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<AVFrame*> ready_;
  std::vector<AVFrame*> spare_;
  std::size_t capacity_;
  std::size_t made_ = 0;
  int width_;
  int height_;
  bool ended_ = false;
};

// Converted pictures that may wait for the video encoder: about a second, within this much memory.
constexpr std::size_t CONVERTED_BYTES = 192u << 20;

std::size_t converted_frames(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  std::size_t frame = std::max<std::size_t>(1, static_cast<std::size_t>(width) * height * 3 / 2);
  return std::clamp<std::size_t>(CONVERTED_BYTES / frame, 2, std::max<std::uint32_t>(2, fps));
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Frame `i` of the preset trial, something like a busy desktop: flat panels with rows of fine
// text, a textured picture scrolling across them, and a small corner whose smooth picture
// changes every frame (a video playing). `zoom` shrinks the scene's text and motion with the
// picture, so that a smaller trial shows the recording's scene, only smaller.
void trial_picture(AVFrame& f, int i, double zoom) {
  auto noise = [](std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    return static_cast<std::uint8_t>(v ^ (v >> 16));
  };
  auto px = [zoom](int v) { return std::max(1, static_cast<int>(std::lround(v * zoom))); };
  const int w = f.width, h = f.height;
  const int pitch = px(24), glyph = px(2), column = px(400), text = px(320), shade = px(128), grain = px(3);
  const double wave = 0.05 / zoom, ripple = 0.07 / zoom;
  const int bw = w / 3, bh = h / 3;  // the scrolling picture
  const int bx = (i * px(24)) % std::max(1, w - bw), by = h / 3;
  const int vw = w / 8, vh = h / 8;  // the playing video
  const int vx = i * px(7), vy = i * px(5);
  // After the first frame only the scrolling picture's rows and the video corner change: the
  // frame still holds the one before (the encoder's copy or the same buffer).
  for (int y = 0; y < h; ++y) {
    const bool band = y >= by && y < by + bh;
    if (i > 0 && !band && y >= vh) continue;
    const int x_end = (i == 0 || band) ? w : vw;
    std::uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
    const bool text_row = (y % pitch) < pitch / 2;
    for (int x = 0; x < x_end; ++x) {
      std::uint8_t v;
      if (x < vw && y < vh) {
        v = static_cast<std::uint8_t>(128 + 100 * std::sin((x + vx) * wave) * std::cos((y - vy) * ripple));
      } else if (band && x >= bx && x < bx + bw) {
        int tx = x - bx, ty = y - by;
        v = static_cast<std::uint8_t>(((tx + ty) / grain) +
                                      (noise(static_cast<std::uint32_t>(ty / glyph * w + tx / glyph)) >> 2));
      } else if (text_row && x % column < text) {
        v = (noise(static_cast<std::uint32_t>((y / pitch) * w + x / glyph)) & 1) ? 40 : 235;
      } else {
        v = static_cast<std::uint8_t>(200 + (x + y) / shade % 16);
      }
      row[x] = v;
    }
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < h / 2; ++y) {
      std::uint8_t* row = f.data[p] + static_cast<std::ptrdiff_t>(y) * f.linesize[p];
      for (int x = 0; x < w / 2; ++x)
        row[x] = static_cast<std::uint8_t>(128 + ((x * 2 >= bx && x * 2 < bx + bw) ? 20 : 0));
    }
  }
}

struct Input {
  Lane lane;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  std::unique_ptr<Bounded> queue;
  std::thread thread;
  std::uint32_t channels = 0;
};

// Threads 0 leaves them to the encoder (x264 sizes them from the processors this process may
// run on).
AVCodecContext* open_video_encoder(const record::WriterSpec& spec, const std::string& preset, bool global_header,
                                   int threads = 0) {
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.hevc ? "libx265" : "libx264");
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = static_cast<int>(spec.width);
  c->height = static_cast<int>(spec.height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 1000000};
  c->framerate = AVRational{static_cast<int>(spec.fps), 1};
  c->gop_size = static_cast<int>(spec.fps * 2);  // a key frame at least every 2 s
  c->max_b_frames = 0;
  c->colorspace = AVCOL_SPC_SMPTE170M;  // libyuv's conversion is BT.601
  c->color_range = AVCOL_RANGE_MPEG;
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (threads > 0) c->thread_count = threads;
  av_opt_set(c->priv_data, "preset", preset.c_str(), 0);
  if (!spec.hevc) av_opt_set(c->priv_data, "x264-params", "bframes=0", 0);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

AVCodecContext* open_audio_encoder(int channels, bool global_header) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = 48000;
  c->bit_rate = 128000;
  av_channel_layout_default(&c->ch_layout, channels);
  c->time_base = AVRational{1, 48000};
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

class Mp4Writer final : public record::SampleWriter {
 public:
  ~Mp4Writer() override {
    if (finisher_.joinable()) finisher_.join();
    for (auto& in : inputs_) {
      if (in.queue) in.queue->end();
      if (in.thread.joinable()) in.thread.join();
      avcodec_free_context(&in.enc);
    }
    if (fmt_ != nullptr) {
      if (!trailer_written_ && fmt_->pb != nullptr) avio_closep(&fmt_->pb);
      avformat_free_context(fmt_);
    }
  }

  std::expected<void, std::string> open(const record::WriterSpec& spec) {
    int r = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", spec.file.c_str());
    if (r < 0 || fmt_ == nullptr) return std::unexpected(av_text(r));
    bool global = (fmt_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    fps_ = spec.fps;

    auto add = [&](Lane lane, AVCodecContext* enc, std::size_t capacity,
                   std::uint32_t channels) -> std::expected<void, std::string> {
      if (enc == nullptr)
        return std::unexpected(fmt::format("the encoder rejected the {} track", record::lane_name(lane)));
      AVStream* st = avformat_new_stream(fmt_, nullptr);
      if (st == nullptr || avcodec_parameters_from_context(st->codecpar, enc) < 0) {
        avcodec_free_context(&enc);
        return std::unexpected(fmt::format("the encoder rejected the {} track", record::lane_name(lane)));
      }
      st->time_base = enc->time_base;
      Input in;
      in.lane = lane;
      in.enc = enc;
      in.stream = st;
      in.queue = std::make_unique<Bounded>(capacity);
      in.channels = channels;
      inputs_.push_back(std::move(in));
      return {};
    };
    // About a quarter second of pictures and two seconds of sound may wait at the entry; behind
    // it, converted pictures wait for the video encoder in its pipe (see `converted_frames`).
    std::size_t frames = std::max<std::size_t>(4, spec.fps / 4);
    if (auto a = add(Lane::Screen, open_video_encoder(spec, av::preset_for(spec.width, spec.height, spec.fps), global),
                     frames, 0);
        !a) {
      return a;
    }
    if (spec.sound) {
      if (auto a = add(Lane::Sound, open_audio_encoder(2, global), 200, 2); !a) return a;
    }
    if (spec.microphone) {
      if (auto a = add(Lane::Microphone, open_audio_encoder(1, global), 200, 1); !a) return a;
    }
    if ((r = avio_open(&fmt_->pb, spec.file.c_str(), AVIO_FLAG_WRITE)) < 0) return std::unexpected(av_text(r));
    if ((r = avformat_write_header(fmt_, nullptr)) < 0)
      return std::unexpected("could not start writing: " + av_text(r));
    for (auto& in : inputs_) {
      Input* p = &in;
      in.thread = threads::spawn(p->lane == Lane::Screen ? "video encoder" : "sound encoder", [this, p] {
        if (p->lane == Lane::Screen) {
          run_video(*p);
        } else {
          run_audio(*p);
        }
      });
    }
    return {};
  }

  void start_session(std::int64_t pts_ns) override { session_ns_ = pts_ns; }
  bool has_input(Lane lane) const override { return find(lane) != nullptr; }
  bool ready(Lane lane) override {
    auto* in = find(lane);
    return in != nullptr && in->queue->ready();
  }
  bool append(Lane lane, const record::Sample& s) override {
    auto* in = find(lane);
    if (in == nullptr || failed()) return false;
    if (!in->queue->push(s)) {
      fail(fmt::format("the {} input was not ready", record::lane_name(lane)));
      return false;
    }
    return true;
  }
  void end_session(std::int64_t pts_ns) override { end_ns_ = pts_ns; }
  void mark_finished(Lane lane) override {
    if (auto* in = find(lane)) in->queue->end();
  }
  void finish(std::function<void()> done) override {
    finisher_ = threads::spawn("recording finish", [this, done = std::move(done)] {
      for (auto& in : inputs_) {
        in.queue->end();
        if (in.thread.joinable()) in.thread.join();
      }
      {
        std::lock_guard lock(mux_);
        int r = av_write_trailer(fmt_);
        if (r < 0) fail("could not finish the file: " + av_text(r));
        trailer_written_ = true;
        r = avio_closep(&fmt_->pb);
        if (r < 0) fail("could not finish the file: " + av_text(r));
      }
      writing_ = false;
      done();
    });
  }
  bool writing() override { return writing_; }
  std::optional<std::string> error() override {
    std::lock_guard lock(error_mu_);
    return error_;
  }

 private:
  Input* find(Lane lane) const {
    for (auto& in : inputs_) {
      if (in.lane == lane) return const_cast<Input*>(&in);
    }
    return nullptr;
  }
  bool failed() {
    std::lock_guard lock(error_mu_);
    return error_.has_value();
  }
  void fail(std::string why) {
    std::lock_guard lock(error_mu_);
    if (!error_) error_ = std::move(why);
  }

  // Sends one frame (or the flush) and writes what comes out.
  bool encode(Input& in, AVFrame* frame) {
    int r = avcodec_send_frame(in.enc, frame);
    if (r < 0) {
      fail(fmt::format("the {} encoder failed: {}", record::lane_name(in.lane), av_text(r)));
      return false;
    }
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
      r = avcodec_receive_packet(in.enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        fail(fmt::format("the {} encoder failed: {}", record::lane_name(in.lane), av_text(r)));
        av_packet_free(&pkt);
        return false;
      }
      av_packet_rescale_ts(pkt, in.enc->time_base, in.stream->time_base);
      pkt->stream_index = in.stream->index;
      std::lock_guard lock(mux_);
      r = av_interleaved_write_frame(fmt_, pkt);
      if (r < 0) {
        fail("could not write the file: " + av_text(r));
        av_packet_free(&pkt);
        return false;
      }
    }
    av_packet_free(&pkt);
    return true;
  }

  // Two stages, so that converting a picture and encoding the one before run side by side: a
  // conversion thread turns the queued BGRA pictures into I420 frames from the pipe's pool, and
  // this thread encodes them in order.
  void run_video(Input& in) {
    FramePipe pipe(
        converted_frames(static_cast<std::uint32_t>(in.enc->width), static_cast<std::uint32_t>(in.enc->height), fps_),
        in.enc->width, in.enc->height);
    std::atomic<bool> ok = true;
    std::thread converter = threads::spawn("video convert", [&] {
      std::int64_t last = -1;
      // The picture converted last and its frame: an idle screen's repeats of the same picture
      // share that frame's planes instead of being converted again.
      std::shared_ptr<const record::Payload> shown;
      AVFrame* shown_frame = nullptr;
      while (auto s = in.queue->pop()) {
        if (!ok || !s->payload) continue;
        AVFrame* f = nullptr;
        if (s->payload == shown && shown_frame != nullptr) {
          f = av_frame_clone(shown_frame);
          if (f != nullptr) f->opaque = FramePipe::REPEAT;
        } else {
          shown.reset();
          av_frame_free(&shown_frame);
          f = pipe.take();
          if (f != nullptr) {
            const auto& p = *s->payload;
            int w = std::min<int>(f->width, static_cast<int>(p.width));
            int h = std::min<int>(f->height, static_cast<int>(p.height));
            libyuv::ARGBToI420(p.data(), static_cast<int>(p.stride), f->data[0], f->linesize[0], f->data[1],
                               f->linesize[1], f->data[2], f->linesize[2], w & ~1, h & ~1);
            // Kept only while the grab hands the same picture again: a new one lets it go.
            shown = s->payload;
            shown_frame = av_frame_clone(f);
          }
        }
        if (f == nullptr) {
          fail("the video input could not make a frame");
          ok = false;
          continue;
        }
        std::int64_t us = std::max<std::int64_t>(0, (s->pts_ns - session_ns_.load()) / 1000);
        if (us <= last) us = last + 1;
        last = us;
        f->pts = us;
        s.reset();
        pipe.put(f);
      }
      shown.reset();
      av_frame_free(&shown_frame);
      pipe.end();
    });
    while (AVFrame* f = pipe.next()) {
      if (ok && !encode(in, f)) ok = false;
      pipe.give_back(f);
    }
    converter.join();
    if (ok) encode(in, nullptr);
  }

  void run_audio(Input& in) {
    const int frame_size = in.enc->frame_size > 0 ? in.enc->frame_size : 1024;
    const int ch = static_cast<int>(in.channels);
    std::vector<std::int16_t> fifo;  // interleaved, starting at position `fifo_pos`
    std::int64_t fifo_pos = -1;      // in samples at 48 kHz from the file's start
    AVFrame* f = av_frame_alloc();
    bool ok = true;
    auto emit = [&](int n) {
      f->nb_samples = n;
      f->format = AV_SAMPLE_FMT_FLTP;
      f->sample_rate = 48000;
      av_channel_layout_copy(&f->ch_layout, &in.enc->ch_layout);
      if (av_frame_get_buffer(f, 0) < 0) {
        ok = false;
        return;
      }
      for (int c = 0; c < ch; ++c) {
        auto* out = reinterpret_cast<float*>(f->data[c]);
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(fifo[static_cast<std::size_t>(i * ch + c)]) / 32768.0f;
      }
      f->pts = fifo_pos;
      if (!encode(in, f)) ok = false;
      av_frame_unref(f);
      fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n) * ch);
      fifo_pos += n;
    };
    while (auto s = in.queue->pop()) {
      if (!ok || !s->payload) continue;
      const auto& bytes = s->payload->bytes;
      std::size_t count = bytes.size() / (2 * static_cast<std::size_t>(ch));
      std::int64_t pos = std::max<std::int64_t>(0, (s->pts_ns - session_ns_.load()) * 48 / 1000000);
      std::int64_t end = fifo_pos < 0 ? pos : fifo_pos + static_cast<std::int64_t>(fifo.size()) / ch;
      if (fifo_pos < 0) fifo_pos = pos;
      // A hole in the sound (a late source) is filled with silence, up to ten seconds.
      if (pos > end + 480)
        fifo.insert(fifo.end(), static_cast<std::size_t>(std::min<std::int64_t>(pos - end, 480000)) * ch, 0);
      const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
      fifo.insert(fifo.end(), samples, samples + count * static_cast<std::size_t>(ch));
      while (ok && fifo.size() >= static_cast<std::size_t>(frame_size * ch)) emit(frame_size);
    }
    if (ok && !fifo.empty()) emit(static_cast<int>(fifo.size()) / ch);
    if (ok) encode(in, nullptr);
    av_frame_free(&f);
  }

  AVFormatContext* fmt_ = nullptr;
  std::vector<Input> inputs_;
  std::mutex mux_;
  std::mutex error_mu_;
  std::optional<std::string> error_;
  std::atomic<std::int64_t> session_ns_{0};
  std::atomic<std::int64_t> end_ns_{0};
  std::atomic<bool> writing_{true};
  bool trailer_written_ = false;
  std::uint32_t fps_ = 30;
  std::thread finisher_;
};

}  // namespace

namespace av {

void quiet_libraries() {
  // The libraries' own chatter goes to the error stream; our log says what matters.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::expected<std::unique_ptr<record::SampleWriter>, std::string> open_writer(const record::WriterSpec& spec) {
  quiet_libraries();
  auto w = std::make_unique<Mp4Writer>();
  if (auto opened = w->open(spec); !opened) return std::unexpected(opened.error());
  return w;
}

std::string preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  static std::mutex mu;
  static std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::string> known;
  std::lock_guard lock(mu);
  auto key = std::make_tuple(width, height, fps);
  if (auto it = known.find(key); it != known.end()) return it->second;

  // A smaller picture of the same scene; its time is scaled up by the areas.
  const record::TrialSize size = record::trial_size(width, height);
  record::WriterSpec spec;
  spec.width = size.width;
  spec.height = size.height;
  spec.fps = fps;
  // On this thread alone, so that its processor time is the whole cost of the frames.
  AVCodecContext* c = open_video_encoder(spec, "veryfast", false, 1);
  if (c == nullptr) return "ultrafast";
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  av_frame_get_buffer(f, 0);
  AVPacket* pkt = av_packet_alloc();
  constexpr int TRIAL = 10;
  const double zoom = std::min(1.0, static_cast<double>(size.width) / std::max<std::uint32_t>(1, width));
  double cpu_ms = 0;
  for (int i = 0; i <= TRIAL; ++i) {
    if (i < TRIAL) {
      av_frame_make_writable(f);
      trial_picture(*f, i, zoom);
      f->pts = static_cast<std::int64_t>(i) * 1000000 / fps;
    }
    double began = thread_cpu_ms();
    avcodec_send_frame(c, i < TRIAL ? f : nullptr);
    while (avcodec_receive_packet(c, pkt) >= 0) av_packet_unref(pkt);
    cpu_ms += thread_cpu_ms() - began;
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  record::PresetTrial trial{cpu_ms / TRIAL * size.scale, usable_processors(), fps};
  std::string preset(record::preset_from_trial(trial));
  diag::log(fmt::format("recording encoder preset {} ({:.1f} ms of processor time a frame at {}x{}, {} processors)",
                        preset, trial.cpu_ms_per_frame, width, height, trial.processors));
  known[key] = preset;
  return preset;
}

}  // namespace av
}  // namespace platform::ffmpeg
