// Samples of a recording: pictures of the area and chunks of sound, on one monotonic clock in
// nanoseconds, as the platform's producers deliver them to the serial sample queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace record {

// The stream's lanes by type number; anything above 2 is not a lane of ours.
enum class Lane : int { Screen = 0, Sound = 1, Microphone = 2 };

// "video", "audio", "microphone".
const char* lane_name(Lane lane);

// The layout of a chunk of sound.
struct SoundFormat {
  double sample_rate = 48000;
  std::uint32_t channels = 2;
  std::uint32_t bits = 16;
  std::uint32_t flags = 0;  // 1 float, 2 signed integer, 4 big-endian (the usual meanings)
  std::uint32_t bytes_per_frame = 4;
};

// Leaves new bytes uninitialised: a picture's buffer is written whole right after it is made.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// What a sample carries: BGRA rows for a picture, interleaved signed 16-bit sound for a chunk.
struct Payload {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // bytes per row of a picture
  std::optional<SoundFormat> sound;
  Bytes bytes;
  // A picture whose rows live outside `bytes` (memory the display server wrote the picture
  // into); the payload's maker keeps that memory for as long as the payload lives.
  std::uint8_t* outside = nullptr;

  std::uint8_t* data() { return outside != nullptr ? outside : bytes.data(); }
  const std::uint8_t* data() const { return outside != nullptr ? outside : bytes.data(); }
};

struct Sample {
  int type = 0;                  // a Lane, or something unknown
  std::int64_t pts_ns = 0;       // presentation time on the recording's clock
  std::int64_t duration_ns = 0;  // 0 when unknown
  bool data_ready = true;
  // For a screen sample: whether it is a complete picture; an idle frame (nothing changed)
  // carries no picture.
  bool complete = true;
  std::shared_ptr<const Payload> payload;

  Lane lane() const { return static_cast<Lane>(type); }
};

// The sample at another presentation time, sharing its payload.
inline Sample retimed(const Sample& s, std::int64_t pts_ns) {
  Sample copy = s;
  copy.pts_ns = pts_ns;
  return copy;
}

}  // namespace record
