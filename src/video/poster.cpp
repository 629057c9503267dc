/*
 * Takes frames out of a recording on a separate thread, so that a stalled read ends in an error
 * after a bounded wait. In a run, the producer thread fills a short queue in time order, while the
 * calling thread empties it, scales each frame to the wanted size and hands it to the sink. What
 * the two threads share is held by shared pointers, because the detached thread may still be
 * running after the caller has returned.
 */
#include "video/poster.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "util/threads.hpp"

namespace poster {
namespace {

// A bounded channel between the frame producer and the reader of a run.
struct Channel {
  // Guards the queue and the closed flag. The one condition variable serves both directions: the
  // producer waits on it for room, the reader for a frame.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::uint32_t, std::expected<Rgba, std::string>>> items;
  bool closed = false;  // the reader stopped listening
};

// One output sample from the input with a triangle filter (the support widens when shrinking).
struct Taps {
  // first[o] is the input position that weights[o][0] applies to; the other weights follow at
  // consecutive positions.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

// Both sizes must be at least 1. For 4 pixels shrunk to 2, output 0 has its centre at 0.5 and a
// support of 2, so it reads inputs 0 to 2 with weights 0.75, 0.75 and 0.25, which are then divided
// by their sum of 1.75.
Taps taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  double scale = static_cast<double>(in) / out;
  double support = std::max(1.0, scale);
  t.first.resize(out);
  t.weights.resize(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    double center = (o + 0.5) * scale - 0.5;
    auto lo = static_cast<std::int64_t>(std::floor(center - support)) + 1;
    auto hi = static_cast<std::int64_t>(std::ceil(center + support)) - 1;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in - 1);
    if (hi < lo) hi = lo = std::clamp<std::int64_t>(std::llround(center), 0, in - 1);
    double sum = 0;
    std::vector<float> w;
    for (auto i = lo; i <= hi; ++i) {
      double v = std::max(0.0, 1.0 - std::abs((i - center) / support));
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {
      w.assign(w.size(), 0.0f);
      w[0] = 1;
      sum = 1;
    }
    // Near an edge part of the triangle falls outside the picture; dividing by the sum keeps the
    // brightness there.
    for (auto& v : w) v = static_cast<float>(v / sum);
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.weights[o] = std::move(w);
  }
  return t;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> sized(std::uint32_t w, std::uint32_t h,
                                                            std::vector<std::uint8_t> pixels, std::uint32_t ww,
                                                            std::uint32_t wh) {
  if (ww == w && wh == h) return pixels;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(std::uint64_t{w} * 4, std::uint64_t{h}, &need) || need > pixels.size())
    return std::unexpected("the picture was not tightly packed");
  // An empty side gives a zeroed picture of the wanted size and keeps zero sizes away from taps.
  if (w == 0 || h == 0 || ww == 0 || wh == 0) return std::vector<std::uint8_t>(std::uint64_t{ww} * wh * 4, 0);
  // Across first, then down.
  auto across = taps(w, ww);
  // Already at the new width but still with the old number of rows. Kept as floats so that
  // rounding happens once, at the end.
  std::vector<float> mid(static_cast<std::size_t>(ww) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto* row = pixels.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t x = 0; x < ww; ++x) {
      float acc[4] = {};
      const auto& wt = across.weights[x];
      for (std::size_t k = 0; k < wt.size(); ++k) {
        const auto* p = row + (across.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += wt[k] * p[c];
      }
      std::copy(acc, acc + 4, mid.begin() + (static_cast<std::size_t>(y) * ww + x) * 4);
    }
  }
  auto down = taps(h, wh);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(ww) * wh * 4);
  for (std::uint32_t y = 0; y < wh; ++y) {
    const auto& wt = down.weights[y];
    for (std::uint32_t x = 0; x < ww; ++x) {
      float acc[4] = {};
      for (std::size_t k = 0; k < wt.size(); ++k) {
        const float* p = mid.data() + ((down.first[y] + k) * ww + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += wt[k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(y) * ww + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

std::expected<Rgba, std::string> frame(const std::filesystem::path& video, std::uint32_t edge) {
  auto m = std::max<std::uint32_t>(edge, 1);
  // The reader works on a thread of its own so that a stalled file costs a bounded wait.
  auto result = std::make_shared<std::promise<std::expected<Rgba, std::string>>>();
  // After a timeout nobody waits for this any more, but the thread holds its own reference to the
  // promise, so a late set_value still has a valid place to write.
  auto answer = result->get_future();
  try {
    threads::spawn_detached("poster frame", [video, m, result] {
      auto reader = platform::ffmpeg::FrameReader::open(video, m, m);
      if (!reader) {
        result->set_value(std::unexpected(reader.error()));
        return;
      }
      result->set_value((*reader)->at(POSTER_AT_S));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (answer.wait_for(LONGEST_WAIT) != std::future_status::ready)
    return std::unexpected("reading a frame of the recording took too long");
  return answer.get();
}

std::optional<WorkError> frames_from(const FrameSource& source, const FrameTimes& times, std::uint32_t width,
                                     std::uint32_t height, Work& work, const Sink& sink,
                                     std::chrono::milliseconds wait) {
  if (times.count == 0) return std::nullopt;
  auto channel = std::make_shared<Channel>();
  try {
    threads::spawn_detached("poster frames", [channel, source, times] {
      for (std::uint32_t k = 0; k < times.count; ++k) {
        double t = times.start + static_cast<double>(k) / std::max<std::uint32_t>(times.fps, 1);
        // Called without the lock, so the reader can take queued frames while the next one is
        // being read.
        auto got = source(t);
        bool failed = !got.has_value();
        std::unique_lock lock(channel->mutex);
        channel->changed.wait(lock, [&] { return channel->closed || channel->items.size() < QUEUE_FRAMES; });
        if (channel->closed) return;
        // A failure is queued like a frame, as the last item, so the reader handles the good
        // frames before it first.
        channel->items.emplace_back(k, std::move(got));
        channel->changed.notify_all();
        if (failed) return;
      }
    });
  } catch (const std::system_error& e) {
    return WorkError(std::string(e.what()));
  }
  // Whatever way the run ends, the producer stops at its next frame.
  struct Close {
    // Closing wakes a producer that is waiting for room. A source call already in progress is not
    // interrupted; its frame is dropped when the producer next checks the flag.
    std::shared_ptr<Channel> channel;
    ~Close() {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
      channel->items.clear();
      channel->changed.notify_all();
    }
  } close{channel};

  std::map<std::uint32_t, Rgba> pending;
  for (std::uint32_t i = 0; i < times.count; ++i) {
    if (work.cancelled()) return WorkError(record::clip::Cancelled{});
    while (!pending.contains(i)) {
      std::unique_lock lock(channel->mutex);
      // The limit applies to each wait for an item, not to the run as a whole, so a long run may
      // take far longer.
      if (!channel->changed.wait_for(lock, wait, [&] { return !channel->items.empty(); }))
        return WorkError("reading the recording took too long");
      auto [index, got] = std::move(channel->items.front());
      channel->items.pop_front();
      channel->changed.notify_all();
      lock.unlock();
      if (!got) return WorkError(got.error());
      pending.insert_or_assign(std::min(index, times.count - 1), std::move(*got));
      // Asked again because the wait above may have been long.
      if (work.cancelled()) return WorkError(record::clip::Cancelled{});
    }
    auto node = pending.extract(i);
    auto& f = node.mapped();
    auto pixels = sized(f.width, f.height, std::move(f.pixels), width, height);
    if (!pixels) return WorkError(pixels.error());
    if (auto stop = sink(*pixels)) return stop;
    // Progress is in thousandths: the first of 3 frames raises it to 333, the last to 1000.
    work.raise(static_cast<std::uint32_t>(std::min(1.0, static_cast<double>(i + 1) / times.count) * 1000));
  }
  return std::nullopt;
}

std::optional<WorkError> frames(const std::filesystem::path& video, const FrameTimes& times, std::uint32_t width,
                                std::uint32_t height, Work& work, const Sink& sink) {
  if (times.count == 0) return std::nullopt;
  auto reader =
      platform::ffmpeg::FrameReader::open(video, std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1));
  if (!reader) return WorkError(reader.error());
  // A std::function has to be copyable, so the reader is shared. The producer thread's copy keeps
  // it alive even when this function returns first.
  std::shared_ptr<platform::ffmpeg::FrameReader> shared = std::move(*reader);
  return frames_from([shared](double t) { return shared->at(t); }, times, width, height, work, sink);
}

}  // namespace poster
