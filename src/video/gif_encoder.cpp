/*
 * Turns equally sized frames of four-byte pixels into a GIF, in a new file or in memory. Each
 * added frame is compared with the one before, and only the rectangle that changed is kept, its
 * unchanged pixels transparent. Changes queue up, because how long one is shown depends on when
 * the next begins. Batches then get their colours on parallel threads and go to the stream in
 * order. After the last frame, finish must be called once to write what is still queued.
 */
#include "video/gif_encoder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "video/neuquant.hpp"

namespace gif {

namespace {

using platform::giflib::Frame;
using platform::giflib::Stream;
using record::clip::WorkError;

constexpr std::uint32_t MAX_SIDE = 65535;
// Colours take indices 0 to 254, which leaves 255 free to mean transparent.
constexpr std::size_t MAX_EXACT_COLOURS = 255;
constexpr int SAMPLE_FACTOR = 10;
constexpr std::uint8_t TRANSPARENT = 255;
constexpr std::size_t FILE_BUFFER = 8192;

std::uint32_t load_pixel(const std::uint8_t* p) {
  // Copied because the bytes need not be aligned for a 32-bit read. The value is only compared for
  // equality, so byte order does not matter.
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A set of at most 255 RGB colours in order of first appearance, by open addressing.
class ExactPalette {
 public:
  // The colour's index, or none when it would be the 256th.
  std::optional<std::uint8_t> index_of(std::uint32_t rgb) {
    // The top 10 bits of the product choose one of the 1024 slots.
    std::uint32_t slot = (rgb * 2654435761u) >> (32 - BITS);
    while (true) {
      const std::uint32_t key = keys_[slot];
      // Keys are stored as rgb + 1, so that 0 can mean an empty slot and black is still storable.
      // At most 255 slots are ever filled, so the search is sure to end.
      if (key == 0) break;
      if (key == rgb + 1) return values_[slot];
      slot = (slot + 1) & (SLOTS - 1);
    }
    // Tested only after the search, so a colour already known still gets its index when the set is
    // full.
    if (count_ == MAX_EXACT_COLOURS) return std::nullopt;
    keys_[slot] = rgb + 1;
    values_[slot] = static_cast<std::uint8_t>(count_);
    palette_.push_back(static_cast<std::uint8_t>(rgb & 0xFF));
    palette_.push_back(static_cast<std::uint8_t>((rgb >> 8) & 0xFF));
    palette_.push_back(static_cast<std::uint8_t>((rgb >> 16) & 0xFF));
    return static_cast<std::uint8_t>(count_++);
  }
  // Moves the palette out, so this must be the last call on the object.
  std::vector<std::uint8_t> take_palette() { return std::move(palette_); }

 private:
  static constexpr int BITS = 10;
  static constexpr std::uint32_t SLOTS = 1u << BITS;
  std::array<std::uint32_t, SLOTS> keys_{};
  std::array<std::uint8_t, SLOTS> values_{};
  std::vector<std::uint8_t> palette_;
  std::size_t count_ = 0;
};

// RGB of a pixel as one number (little-endian bytes r, g, b).
std::uint32_t rgb_of(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

// Indices from NeuQuant's search, remembered per colour: screen pictures repeat few colours.
void quantise(const Change& change, std::vector<std::uint8_t>& indices, std::vector<std::uint8_t>& palette) {
  // The network learns from opaque pixels only; otherwise the zero bytes of unchanged pixels would
  // count as black and pull palette entries towards it.
  std::vector<std::uint8_t> opaque;
  opaque.reserve(change.pixels.size());
  for (std::size_t i = 0; i < change.pixels.size(); i += 4) {
    if (change.pixels[i + 3] != 0)
      opaque.insert(opaque.end(), change.pixels.begin() + i, change.pixels.begin() + i + 4);
  }
  const neuquant::NeuQuant quant(SAMPLE_FACTOR, 255, opaque);
  opaque = {};
  constexpr std::uint32_t CACHE = 1u << 14;
  std::vector<std::uint32_t> cached_colour(CACHE, 0);
  std::vector<std::uint8_t> cached_index(CACHE, 0);
  for (std::size_t i = 0, px = 0; i < change.pixels.size(); i += 4, ++px) {
    const std::uint8_t* p = change.pixels.data() + i;
    // Left as the caller filled it, with the transparent index.
    if (p[3] == 0) continue;
    const std::uint32_t rgb = rgb_of(p);
    // A shift of 18 leaves 14 bits, one value for each cache slot.
    const std::uint32_t slot = (rgb * 2654435761u) >> 18;
    // Two colours may share a slot. The newer one replaces the older, which costs a repeated
    // search but never gives a wrong index, since the whole colour is compared.
    if (cached_colour[slot] != rgb + 1) {
      cached_colour[slot] = rgb + 1;
      cached_index[slot] = quant.index_of(p[0], p[1], p[2]);
    }
    indices[px] = cached_index[slot];
  }
  palette = quant.palette_rgb();
}

// The bytes of a file being written, in blocks of 8 KiB.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(FILE_BUFFER); }
  // Closes without flushing: bytes still in the buffer are dropped, so a caller that wants them
  // must flush first.
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  std::expected<void, std::string> put(std::span<const std::uint8_t> bytes) {
    // Waiting bytes go out before a block that does not fit, which keeps the order: with 8000
    // waiting and 500 arriving, the 8000 are written and the 500 buffered.
    if (buffer_.size() + bytes.size() > FILE_BUFFER) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    // The buffer is empty at this point, because a block this large would have flushed anything
    // waiting.
    if (bytes.size() >= FILE_BUFFER) return write_all(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  std::expected<void, std::string> flush() {
    auto written = write_all(buffer_);
    buffer_.clear();
    return written;
  }

  // Covers only what has reached the kernel, so flush has to come first.
  std::expected<void, std::string> sync() {
    if (::fsync(fd_) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
  }

  // The size of the file itself, without buffered bytes; 0 when it cannot be read.
  std::uint64_t length() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

 private:
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
      // call is simply repeated.
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// The sides are narrowed to 16 bits here, so callers check them against MAX_SIDE beforehand.
std::expected<Writer, std::string> start_writer(platform::giflib::Sink sink, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t fps) {
  auto stream = Stream::start(std::move(sink), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  if (!stream) return std::unexpected(stream.error());
  return Writer(std::move(*stream), width, height, worker_threads(), std::max<std::uint32_t>(fps, 1));
}

}  // namespace

std::uint32_t frame_count(double seconds, std::uint32_t fps) {
  const double rate = fps == 0 ? 1.0 : static_cast<double>(fps);
  // The small subtraction absorbs rounding noise: a product of 25.00000001 gives 25 frames, not
  // 26, while 10.1 still gives 11.
  const double n = std::ceil(seconds * rate - 0.0001);
  // Written as a negation so that NaN ends up here too, along with zero and negative lengths.
  if (!(n >= 1.0)) return 1;
  if (n >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(n);
}

std::uint64_t delay_cs(std::uint32_t index, std::uint32_t next, std::uint32_t fps) {
  const std::uint64_t rate = std::max<std::uint32_t>(fps, 1);
  // Start times are rounded from the beginning of the GIF, so rounding errors do not add up. At 30
  // fps frames 0 to 3 start at 0, 3, 7 and 10 hundredths, giving delays of 3, 4 and 3.
  const auto shown_from = [rate](std::uint64_t frame) { return (frame * 100 + rate / 2) / rate; };
  return shown_from(next) - shown_from(index);
}

// Counts the CPUs this thread is allowed to use, which can be fewer than the machine has, and
// keeps the result between 1 and 8. The Writer also takes its batch size from it, so a higher
// bound would mean more changes held in memory.
unsigned worker_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned count = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  if (count == 0) count = 2;
  return std::min(count, 8u);
}

// Finds the smallest rectangle around all differing pixels, or none when the frames match. Equal
// rows are passed over with one memcmp; in the others the search runs inwards from both ends.
std::optional<Rect> changed(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> frame,
                            std::uint32_t row_length) {
  if (row_length == 0) return std::nullopt;
  const std::size_t pixels = std::min(previous.size(), frame.size()) / 4;
  const std::size_t rows = (pixels + row_length - 1) / row_length;
  std::size_t left = std::numeric_limits<std::size_t>::max();
  std::size_t right = 0;
  std::optional<std::size_t> top;
  std::size_t bottom = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t first = y * row_length;
    const std::size_t end = std::min<std::size_t>(first + row_length, pixels);
    const std::uint8_t* a = previous.data() + 4 * first;
    const std::uint8_t* b = frame.data() + 4 * first;
    const std::size_t n = end - first;
    if (std::memcmp(a, b, 4 * n) == 0) continue;
    // The memcmp found a difference in this row, so both searches stop inside it without a bounds
    // check.
    std::size_t lo = 0;
    while (load_pixel(a + 4 * lo) == load_pixel(b + 4 * lo)) ++lo;
    std::size_t hi = n - 1;
    while (load_pixel(a + 4 * hi) == load_pixel(b + 4 * hi)) --hi;
    left = std::min(left, lo);
    right = std::max(right, hi);
    if (!top) top = y;
    bottom = y;
  }
  if (!top) return std::nullopt;
  // Both edges are inclusive, hence the + 1: differences at (3, 2) and (7, 5) give left 3, top 2,
  // width 5 and height 4.
  return Rect{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(*top),
              static_cast<std::uint16_t>(right - left + 1), static_cast<std::uint16_t>(bottom - *top + 1)};
}

// Cuts `rect` out of the frame. With a null `previous` every pixel is kept as opaque, as the first
// frame needs.
Change Change::of(const std::uint8_t* previous, std::span<const std::uint8_t> frame, std::uint32_t row_length,
                  Rect rect, std::uint32_t index) {
  Change change;
  change.index = index;
  change.left = rect.left;
  change.top = rect.top;
  change.width = rect.width;
  change.height = rect.height;
  // The new bytes are zero, so a pixel skipped below has a fourth byte of 0, which is how
  // colours() recognises an unchanged one.
  change.pixels.resize(std::size_t{rect.width} * rect.height * 4);
  std::uint8_t* out = change.pixels.data();
  for (std::size_t y = rect.top; y < std::size_t{rect.top} + rect.height; ++y) {
    const std::size_t at = 4 * (y * row_length + rect.left);
    const std::uint8_t* src = frame.data() + at;
    const std::uint8_t* old = previous != nullptr ? previous + at : nullptr;
    for (std::size_t x = 0; x < rect.width; ++x, src += 4, out += 4) {
      if (old != nullptr && load_pixel(src) == load_pixel(old + 4 * x)) continue;  // stays all zero
      out[0] = src[0];
      out[1] = src[1];
      out[2] = src[2];
      // Set whatever the source holds, so that 0 here can only mean unchanged.
      out[3] = 255;
    }
  }
  return change;
}

// Tries an exact palette first and turns to NeuQuant when a 256th colour appears. It changes
// nothing in the object, which lets several changes be worked on at once.
std::expected<Frame, std::string> Change::colours() const {
  Frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  const std::size_t count = std::size_t{width} * height;
  if (pixels.size() != 4 * count) return std::unexpected(std::string("a change's pixels do not fill its rectangle"));
  frame.indices.assign(count, TRANSPARENT);

  bool any_transparent = false;
  bool exact = true;
  ExactPalette palette;
  for (std::size_t px = 0; px < count; ++px) {
    const std::uint8_t* p = pixels.data() + 4 * px;
    if (p[3] == 0) {
      any_transparent = true;
      continue;
    }
    const auto i = palette.index_of(rgb_of(p));
    if (!i) {
      exact = false;
      break;
    }
    frame.indices[px] = *i;
  }
  if (exact) {
    frame.palette = palette.take_palette();
    if (frame.palette.empty()) frame.palette.assign(3, 0);  // nothing opaque: one black entry
  } else {
    // The exact pass stopped early, so the pixels behind that point have not yet been checked for
    // transparency.
    for (std::size_t px = 0; px < count && !any_transparent; ++px) any_transparent = pixels[4 * px + 3] == 0;
    // Gives every opaque pixel a new index, replacing those the exact pass had already written.
    quantise(*this, frame.indices, frame.palette);
  }
  if (any_transparent) {
    frame.transparent = TRANSPARENT;
    // Index 255 must exist in the palette, so it is filled up to 256 entries of three bytes.
    frame.palette.resize(768, 0);
  }
  return frame;
}

Writer::Writer(Stream stream, std::uint32_t width, std::uint32_t height, unsigned threads, std::uint32_t fps)
    : stream_(std::move(stream)),
      width_(width),
      height_(height),
      threads_(std::max(threads, 1u)),
      fps_(std::max<std::uint32_t>(fps, 1)) {}

std::expected<void, std::string> Writer::add(std::span<const std::uint8_t> frame) {
  if (frame.size() != std::size_t{width_} * height_ * 4) {
    return std::unexpected(std::string("a frame does not have the GIF's size"));
  }
  // Counts unchanged frames as well, since the final count decides how long the last change is
  // shown.
  const std::uint32_t i = seen_++;
  if (i == 0) {
    const Rect whole{0, 0, static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_)};
    pending_.push_back(Change::of(nullptr, frame, width_, whole, i));
    previous_.assign(frame.begin(), frame.end());
  } else {
    const auto rect = changed(previous_, frame, width_);
    if (!rect) return {};  // the previous frame lasts longer instead
    pending_.push_back(Change::of(previous_.data(), frame, width_, *rect, i));
    // Must follow Change::of, which still reads the old frame.
    std::memcpy(previous_.data(), frame.data(), frame.size());
  }
  // The last change's delay is known only when the next change or the end arrives.
  if (pending_.size() > threads_) return write(1);
  return {};
}

// Writes all queued changes except the newest `keep`. While frames arrive, add keeps one back:
// with four threads, the fifth queued change sets off a batch of four. finish keeps none.
std::expected<void, std::string> Writer::write(std::size_t keep) {
  const std::size_t n = pending_.size();
  const std::size_t batch = n > keep ? n - keep : 0;
  std::vector<std::optional<Frame>> built(batch);
  {
    // Each call fills only its own slot and pending_ stays untouched until the joins, so no lock
    // is needed. An exception must not leave a thread's function, as that would end the process;
    // an empty slot reports the failure instead.
    auto build = [this, &built](std::size_t i) {
      try {
        auto frame = pending_[i].colours();
        if (frame) built[i] = std::move(*frame);
      } catch (const std::exception&) {
        // no frame: reported below
      }
    };
    std::vector<std::thread> workers;
    workers.reserve(batch);
    for (std::size_t i = 0; i < batch; ++i) {
      try {
        workers.emplace_back(build, i);
      } catch (const std::system_error&) {
        build(i);  // no thread to be had: build it here
      }
    }
    for (auto& w : workers) w.join();
  }
  for (std::size_t i = 0; i < batch; ++i) {
    if (!built[i]) return std::unexpected(std::string("a frame's colours could not be chosen"));
    // A change lasts until the next one begins, even if that one is being kept back, or else until
    // the last frame seen. With changes at frames 0 and 4 of 10 at 10 fps, the delays are 40 and
    // 60.
    const std::uint32_t next = i + 1 < n ? pending_[i + 1].index : seen_;
    const std::uint64_t delay = delay_cs(pending_[i].index, next, fps_);
    // The delay field has 16 bits, which allows at most 655.35 seconds.
    if (delay > 65535) return std::unexpected(std::string("a frame lasts too long"));
    built[i]->delay_cs = static_cast<std::uint16_t>(delay);
    if (auto written = stream_.frame(std::move(*built[i])); !written) return written;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(batch));
  return {};
}

// The last delay is taken from the frames seen so far, so no frame may be added after this.
std::expected<void, std::string> Writer::finish() {
  if (auto written = write(0); !written) return written;
  return stream_.finish();
}

std::expected<std::uint64_t, WorkError> encode(const FrameReader& reader, const std::filesystem::path& video,
                                               const std::filesystem::path& out, double start, double end,
                                               std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                               record::clip::Work& work) {
  // O_EXCL makes this fail when the name is already taken, so an existing file is never
  // overwritten. If a later step fails, the new file stays in place.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(WorkError(std::string("could not make the GIF's file: ") + std::strerror(errno)));
  // Takes over the descriptor. It is declared before the writer, whose sink refers to it, and so
  // outlives it.
  BufferedFile file(fd);
  if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(WorkError("the GIF would be too large"));

  auto writer =
      start_writer([&file](std::span<const std::uint8_t> bytes) { return file.put(bytes); }, width, height, fps);
  if (!writer) return std::unexpected(WorkError(writer.error()));
  // Raised to 1 just as the Writer does, so the reader, the frame count and the delays share one
  // rate.
  const std::uint32_t rate = std::max<std::uint32_t>(fps, 1);
  const std::uint32_t count = frame_count(end - start, rate);
  auto read = reader(video, start, rate, count, width, height, work,
                     [&writer](std::span<const std::uint8_t> frame) -> std::expected<void, WorkError> {
                       if (auto added = writer->add(frame); !added) return std::unexpected(WorkError(added.error()));
                       return {};
                     });
  if (!read) return std::unexpected(read.error());
  if (writer->seen() == 0) return std::unexpected(WorkError("there were no frames"));
  if (auto finished = writer->finish(); !finished) return std::unexpected(WorkError(finished.error()));
  // The order matters: finish may still put bytes into the buffer, flush hands them to the kernel,
  // sync waits for the disk, and only then is the length the full size.
  if (auto flushed = file.flush(); !flushed) {
    return std::unexpected(WorkError("could not write the GIF: " + flushed.error()));
  }
  if (auto synced = file.sync(); !synced)
    return std::unexpected(WorkError("could not write the GIF: " + synced.error()));
  return file.length();
}

std::expected<std::vector<std::uint8_t>, std::string> gif_in_memory(std::span<const std::vector<std::uint8_t>> frames,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t fps) {
  if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(std::string("the GIF would be too large"));
  std::vector<std::uint8_t> bytes;
  auto writer = start_writer(
      [&bytes](std::span<const std::uint8_t> more) -> std::expected<void, std::string> {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return {};
      },
      width, height, fps);
  if (!writer) return std::unexpected(writer.error());
  for (const auto& frame : frames) {
    if (auto added = writer->add(frame); !added) return std::unexpected(added.error());
  }
  if (writer->seen() == 0) return std::unexpected(std::string("there were no frames"));
  if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
  return bytes;
}

// Encodes the whole GIF just to measure it, so it costs as much time and memory as making one.
std::expected<std::uint64_t, std::string> gif_bytes(std::span<const std::vector<std::uint8_t>> frames,
                                                    std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  auto bytes = gif_in_memory(frames, width, height, fps);
  if (!bytes) return std::unexpected(bytes.error());
  return bytes->size();
}

}  // namespace gif
