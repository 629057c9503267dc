/*
 * Encodes a GIF in file order through giflib and hands the bytes to the caller's sink. Starting
 * writes everything that precedes the frames, each frame then adds its control block, descriptor
 * and pixels, and finishing writes the trailer, after which further calls fail. giflib holds a raw
 * pointer to the heap state, so a stream can be moved without breaking the callback. The first
 * sink error is remembered there and takes precedence over giflib's own text.
 */
#include "platform/giflib/gif_stream.hpp"

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <utility>

namespace platform::giflib {

// Its address is giflib's UserData, so it must stay in place while the handle is open.
struct Stream::State {
  Sink sink;
  GifFileType* gif = nullptr;
  std::optional<std::string> sink_error;  // the first error the sink gave
  bool abandoned = false;                 // closing without finishing writes nothing more

  // Closing is the way to free the handle, but it would also write a trailer; the flag makes
  // write_out swallow those bytes.
  ~State() {
    if (gif != nullptr) {
      abandoned = true;
      int ignored = 0;
      EGifCloseFile(gif, &ignored);
    }
  }

  // The sink's own text when it failed (a full disk reads as the system's words), else giflib's.
  std::string error(int code) const {
    if (sink_error) return *sink_error;
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "the GIF could not be written";
  }
};

namespace {

// Returning less than the given length makes giflib report a failed write. After the first sink
// error nothing more reaches the sink, while an abandoned stream pretends success so that closing
// goes through.
int write_out(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* state = static_cast<Stream::State*>(gif->UserData);
  if (state->abandoned) return length;
  if (state->sink_error) return 0;
  auto written = state->sink(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
  if (!written) {
    state->sink_error = written.error();
    return 0;
  }
  return length;
}

// Colour tables hold a power of two of at least 2 entries.
int table_entries(std::size_t colours) {
  // Doubling from 2: 1 colour gives 2 entries, 5 give 8, and 256 stay 256.
  int entries = 2;
  while (static_cast<std::size_t>(entries) < colours) entries *= 2;
  return entries;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using Map = std::unique_ptr<ColorMapObject, MapDeleter>;

}  // namespace

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

// On a failure after the handle is open, the state's destructor closes it without writing more.
std::expected<Stream, std::string> Stream::start(Sink sink, std::uint16_t width, std::uint16_t height,
                                                 std::uint16_t loop_count) {
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  int code = 0;
  state->gif = EGifOpen(state.get(), write_out, &code);
  if (state->gif == nullptr) return std::unexpected(state->error(code));
  // The version goes out with the screen descriptor, so it must be set before that call.
  EGifSetGifVersion(state->gif, true);

  // A global table of two black entries that no frame uses: some readers want one.
  const std::array<GifColorType, 2> black{};
  Map global(GifMakeMapObject(2, black.data()));
  if (!global) return std::unexpected(state->error(E_GIF_ERR_NOT_ENOUGH_MEM));
  if (EGifPutScreenDesc(state->gif, width, height, 1, 0, global.get()) == GIF_ERROR) {
    return std::unexpected(state->error(state->gif->Error));
  }

  // The sub-block is its id 1 and the count, low byte first: 300 (0x012C) is written as 0x2C,
  // 0x01.
  const std::uint8_t loop[3] = {1, static_cast<std::uint8_t>(loop_count & 0xFF),
                                static_cast<std::uint8_t>(loop_count >> 8)};
  if (EGifPutExtensionLeader(state->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(state->gif) == GIF_ERROR) {
    return std::unexpected(state->error(state->gif->Error));
  }
  return Stream(std::move(state));
}

// Sizes are checked before anything is written, so a rejected frame leaves the stream usable.
std::expected<void, std::string> Stream::frame(Frame&& frame) {
  GifFileType* gif = state_ ? state_->gif : nullptr;
  if (gif == nullptr) return std::unexpected(std::string("the GIF is already finished"));
  const std::size_t colours = frame.palette.size() / 3;
  if (colours == 0 || colours > 256 || frame.palette.size() % 3 != 0) {
    return std::unexpected(std::string("a frame's palette has the wrong size"));
  }
  if (frame.indices.size() != std::size_t{frame.width} * frame.height || frame.indices.empty() ||
      frame.indices.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(std::string("a frame's size does not match its pixels"));
  }

  // Graphic control: disposal 1 (keep the frame), the delay, the transparent index or 0.
  const std::uint8_t control[4] = {
      static_cast<std::uint8_t>((1 << 2) | (frame.transparent ? 1 : 0)),
      static_cast<std::uint8_t>(frame.delay_cs & 0xFF),
      static_cast<std::uint8_t>(frame.delay_cs >> 8),
      frame.transparent.value_or(0),
  };
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR) {
    return std::unexpected(state_->error(gif->Error));
  }

  // Entries past the given colours stay black: 5 colours fill 5 of 8 entries.
  std::vector<GifColorType> table(static_cast<std::size_t>(table_entries(colours)), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours; ++i) {
    table[i] = GifColorType{frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]};
  }
  Map local(GifMakeMapObject(static_cast<int>(table.size()), table.data()));
  if (!local) return std::unexpected(state_->error(E_GIF_ERR_NOT_ENOUGH_MEM));
  if (EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, local.get()) == GIF_ERROR) {
    return std::unexpected(state_->error(gif->Error));
  }
  // giflib counts pixels, not rows, so the whole picture goes in as one line; its length is an
  // int, hence the limit above.
  if (EGifPutLine(gif, frame.indices.data(), static_cast<int>(frame.indices.size())) == GIF_ERROR) {
    return std::unexpected(state_->error(gif->Error));
  }
  return {};
}

// The handle is gone after the close, whether it succeeded or not; clearing the pointer keeps the
// destructor from closing it twice.
std::expected<void, std::string> Stream::finish() {
  if (!state_ || state_->gif == nullptr) return std::unexpected(std::string("the GIF is already finished"));
  int code = 0;
  // giflib ignores a failed write of the trailer, so the sink's own record decides.
  const int closed = EGifCloseFile(state_->gif, &code);
  state_->gif = nullptr;
  if (state_->sink_error) return std::unexpected(*state_->sink_error);
  if (closed == GIF_ERROR) return std::unexpected(state_->error(code));
  return {};
}

}  // namespace platform::giflib
