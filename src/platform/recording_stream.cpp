/*
 * Joins the screen grabber and up to two sound taps into one sample stream. The producers push
 * into a shared SampleQueue and tell of failures through report(), which lets just the first one
 * through to on_stopped. start() sets that callback and the queue before it opens a producer,
 * because a tap's thread may use them at once.
 */
#include "platform/recording_stream.hpp"

#include <cmath>
#include <mutex>

#include "platform/pulse/tap.hpp"
#include "platform/x11/area_grabber.hpp"
#include "record/sample_queue.hpp"

namespace platform {

namespace {

class RecordingStream final : public record::Stream {
 public:
  explicit RecordingStream(record::StreamConfig config) : config_(std::move(config)) {}
  // Ends the producers before the members go: mu_ and reported_ are destroyed first, and a running
  // producer could still call report().
  ~RecordingStream() override { end(); }

  void start(OnSample on_sample, OnStopped on_stopped,
             std::function<void(std::optional<std::string>)> started) override {
    on_stopped_ = std::move(on_stopped);
    queue_ = std::make_unique<record::SampleQueue>(std::move(on_sample));
    auto push = [this](record::Sample s) { queue_->push(std::move(s)); };
    auto failed = [this](std::string why) { report(std::move(why)); };

    const double scale = std::max(config_.display.scale, 1.0);
    x11::AreaSpec area;
    // Display and area offsets are added before scaling: 100 + 50.5 at scale 2 gives pixel 301.
    // Width and height are passed on unscaled.
    area.x = static_cast<int>(std::lround((config_.display.x + config_.source_rect.x) * scale));
    area.y = static_cast<int>(std::lround((config_.display.y + config_.source_rect.y) * scale));
    area.width = config_.width;
    area.height = config_.height;
    area.fps = config_.fps;
    area.cursor = config_.shows_cursor;
    area.clicks = config_.show_clicks;

    if (config_.captures_audio) {
      auto tap = pulse::Tap::open(pulse::DEFAULT_MONITOR, 2, record::Lane::Sound, push, failed);
      if (!tap) return started(tap.error());
      sound_ = std::move(*tap);
    }
    if (config_.capture_microphone) {
      auto tap = pulse::Tap::open(config_.microphone_device, 1, record::Lane::Microphone, push, failed);
      // A sound tap opened above keeps running after this return, until stop() or the destructor
      // calls end().
      if (!tap) return started(tap.error());
      microphone_ = std::move(*tap);
    }
    auto grabber = x11::AreaGrabber::open(area, push, failed);
    if (!grabber) return started(grabber.error());
    grabber_ = std::move(*grabber);
    started(std::nullopt);
  }

  void stop(std::function<void(std::optional<std::string>)> stopped) override {
    end();
    stopped(std::nullopt);
  }

  std::uint64_t clicks_seen() override { return grabber_ ? grabber_->clicks_seen() : 0; }

 private:
  void end() {
    if (grabber_) grabber_->stop();
    if (sound_) sound_->stop();
    if (microphone_) microphone_->stop();
    // Comes after the producers are stopped, since their push uses the queue. The null checks
    // matter after a start that returned early.
    if (queue_) queue_->drain_and_stop();
  }
  // The first failure of a producer is the stream's; later ones say nothing new.
  void report(std::string why) {
    {
      std::lock_guard lock(mu_);
      if (reported_) return;
      reported_ = true;
    }
    // Called after the lock is released, so a callback that leads back into report() cannot
    // deadlock.
    if (on_stopped_) on_stopped_(std::move(why));
  }

  record::StreamConfig config_;
  OnStopped on_stopped_;
  std::unique_ptr<record::SampleQueue> queue_;
  std::unique_ptr<x11::AreaGrabber> grabber_;
  std::unique_ptr<pulse::Tap> sound_;
  std::unique_ptr<pulse::Tap> microphone_;
  std::mutex mu_;
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<record::Stream> make_recording_stream(const record::StreamConfig& config) {
  return std::make_unique<RecordingStream>(config);
}

}  // namespace platform
