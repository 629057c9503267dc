/*
 * Reads the sample tables of an MP4 style movie and turns them into one list of samples per track,
 * with size, file offset, sync flag and times in seconds. The movie header gives the length and
 * time scale, then each track box is read on its own. Within a track the sample sizes come first,
 * because they fix the number of samples that the other tables fill in. The edit list is applied
 * last, when decode times and offsets are known in the track's own units.
 */
#include "video/sample_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library/video_facts.hpp"
#include "util/unique_fd.hpp"

namespace video {
namespace {

using history::MediaBox;

// A box's contents read whole; sample tables are small next to the media.
constexpr std::uint64_t TABLE_LIMIT_BYTES = 256ull << 20;

// A cursor over big-endian numbers: the bytes 00 00 02 58 read as 600. Reading past the end gives
// 0 and clears ok for good, so callers may read several fields and check once. The cursor never
// passes the end, which keeps the subtractions from wrapping.
struct Bytes {
  std::vector<unsigned char> data;
  std::size_t at = 0;
  bool ok = true;
  std::uint64_t take(int n) {
    if (data.size() - at < static_cast<std::size_t>(n)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | data[at++];
    return v;
  }
  void skip(std::size_t n) {
    if (data.size() - at < n) ok = false;
    at = std::min(data.size(), at + n);
  }
};

std::expected<Bytes, std::string> contents(int fd, const MediaBox& box) {
  auto size = box.end - box.start;
  if (size > TABLE_LIMIT_BYTES) return std::unexpected("a sample table is too large");
  Bytes b;
  b.data.resize(size);
  std::size_t done = 0;
  while (done < size) {
    // A read may return fewer bytes than asked for, hence the loop; reaching the end of the file
    // before the box ends counts as a failure.
    ssize_t got = ::pread(fd, b.data.data() + done, size - done, static_cast<off_t>(box.start + done));
    if (got <= 0) return std::unexpected("the sample tables could not be read");
    done += static_cast<std::size_t>(got);
  }
  return b;
}

struct Edit {
  std::int64_t media_start = 0;  // media units
  double delay_s = 0;            // empty edits before it, seconds
};

// A missing or unreadable edit list gives no shift. An empty edit of 500 units at a movie scale of
// 1000 adds 0.5 s of delay; the first edit with a real media time then sets the start and ends the
// search.
Edit read_edit(int fd, const MediaBox& trak, std::uint32_t movie_scale) {
  Edit edit;
  auto edts = history::child(fd, trak.start, trak.end, "edts");
  if (!edts) return edit;
  auto elst = history::child(fd, edts->start, edts->end, "elst");
  if (!elst) return edit;
  auto b = contents(fd, *elst);
  if (!b) return edit;
  int version = static_cast<int>(b->take(1));
  b->skip(3);
  auto count = b->take(4);
  for (std::uint64_t i = 0; i < count && b->ok; ++i) {
    std::uint64_t duration = b->take(version == 1 ? 8 : 4);
    // The 32-bit form has to pass through a signed type, so that FFFFFFFF becomes -1, the mark of
    // an empty edit.
    std::int64_t media_time = version == 1 ? static_cast<std::int64_t>(b->take(8))
                                           : static_cast<std::int32_t>(static_cast<std::uint32_t>(b->take(4)));
    b->skip(4);  // rate
    if (!b->ok) break;
    if (media_time == -1) {
      if (movie_scale) edit.delay_s += static_cast<double>(duration) / movie_scale;
      continue;
    }
    edit.media_start = media_time;
    break;  // later edits are not used by recordings
  }
  return edit;
}

std::expected<TrackTable, std::string> read_track(int fd, const MediaBox& trak, std::uint32_t movie_scale) {
  TrackTable track;
  auto mdia = history::child(fd, trak.start, trak.end, "mdia");
  if (!mdia) return std::unexpected("a track has no media");
  if (auto hdlr = history::child(fd, mdia->start, mdia->end, "hdlr")) {
    auto b = contents(fd, *hdlr);
    if (b && b->data.size() >= 12) track.handler.assign(reinterpret_cast<char*>(b->data.data()) + 8, 4);
  }
  auto mdhd = history::child(fd, mdia->start, mdia->end, "mdhd");
  if (!mdhd) return std::unexpected("a track has no media header");
  {
    auto b = contents(fd, *mdhd);
    if (!b) return std::unexpected(b.error());
    int version = static_cast<int>(b->take(1));
    // Two time stamps stand before the time scale, 8 bytes each in version 1 and 4 bytes each
    // otherwise.
    b->skip(3 + (version == 1 ? 16 : 8));
    track.timescale = static_cast<std::uint32_t>(b->take(4));
    if (!b->ok || track.timescale == 0) return std::unexpected("a track has no time scale");
  }
  auto minf = history::child(fd, mdia->start, mdia->end, "minf");
  auto stbl = minf ? history::child(fd, minf->start, minf->end, "stbl") : std::nullopt;
  if (!stbl) return std::unexpected("a track has no sample table");
  auto table = [&](const char(&type)[5]) -> std::optional<Bytes> {
    auto box = history::child(fd, stbl->start, stbl->end, type);
    if (!box) return std::nullopt;
    auto b = contents(fd, *box);
    if (!b) return std::nullopt;
    b->skip(4);  // version and flags
    return std::move(*b);
  };

  if (auto stsd = table("stsd"); stsd && stsd->take(4) > 0) {
    // Steps over the size of the first entry; the four characters after it name the codec.
    stsd->skip(4);
    if (stsd->data.size() >= stsd->at + 4) track.codec.assign(reinterpret_cast<char*>(stsd->data.data()) + stsd->at, 4);
  }

  // Sizes give the number of samples.
  auto stsz = table("stsz");
  if (!stsz) return std::unexpected("a track has no sample sizes");
  auto fixed = static_cast<std::uint32_t>(stsz->take(4));
  auto count = stsz->take(4);
  // The count comes from the file and decides how much memory is set aside below, so it is capped
  // first.
  if (!stsz->ok || count > 50'000'000) return std::unexpected("a track's sample sizes do not hold together");
  track.samples.resize(count);
  // A fixed size other than 0 holds for every sample, and then no list is read.
  for (auto& s : track.samples) s.bytes = fixed ? fixed : static_cast<std::uint32_t>(stsz->take(4));
  if (!stsz->ok) return std::unexpected("a track's sample sizes do not hold together");

  // Decode times.
  std::vector<std::int64_t> dts(count), cts(count, 0), dur(count, 0);
  // Entries are runs of equal durations: 2 samples of 100 and 1 of 50 give decode times 0, 100,
  // 200 and durations 100, 100, 50. The bound on i stops a run that claims more samples than the
  // track has.
  if (auto stts = table("stts")) {
    auto entries = stts->take(4);
    std::size_t i = 0;
    std::int64_t t = 0;
    for (std::uint64_t e = 0; e < entries && stts->ok; ++e) {
      auto n = stts->take(4);
      auto delta = static_cast<std::int64_t>(stts->take(4));
      for (std::uint64_t k = 0; k < n && i < count; ++k, ++i) {
        dts[i] = t;
        dur[i] = delta;
        t += delta;
      }
    }
    // Samples that the table leaves out share the end time and keep a duration of 0.
    for (; i < count; ++i) dts[i] = t;
  } else {
    return std::unexpected("a track has no sample times");
  }

  // Presentation offsets; version 1 offsets are signed, version 0 ones are read as signed too,
  // as writers put negative values there.
  if (auto ctts = table("ctts")) {
    auto entries = ctts->take(4);
    std::size_t i = 0;
    for (std::uint64_t e = 0; e < entries && ctts->ok; ++e) {
      auto n = ctts->take(4);
      auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(ctts->take(4)));
      for (std::uint64_t k = 0; k < n && i < count; ++k, ++i) cts[i] = offset;
    }
  }

  // Sync samples: without the table every sample is one.
  if (auto stss = table("stss")) {
    auto entries = stss->take(4);
    for (std::uint64_t e = 0; e < entries && stss->ok; ++e) {
      auto n = stss->take(4);
      // Sample numbers start at 1; a number outside the track is passed over.
      if (n >= 1 && n <= count) track.samples[n - 1].sync = true;
    }
  } else {
    for (auto& s : track.samples) s.sync = true;
  }

  // Chunk offsets and the samples of each chunk give each sample's place in the file.
  std::vector<std::uint64_t> chunks;
  if (auto stco = table("stco")) {
    auto n = stco->take(4);
    for (std::uint64_t c = 0; c < n && stco->ok; ++c) chunks.push_back(stco->take(4));
  } else if (auto co64 = table("co64")) {
    auto n = co64->take(4);
    for (std::uint64_t c = 0; c < n && co64->ok; ++c) chunks.push_back(co64->take(8));
  }
  if (auto stsc = table("stsc"); stsc && !chunks.empty()) {
    struct Run {
      std::uint64_t first_chunk, per_chunk;
    };
    std::vector<Run> runs;
    auto entries = stsc->take(4);
    for (std::uint64_t e = 0; e < entries && stsc->ok; ++e) {
      // Braces evaluate from left to right, so the first chunk is read before the samples per
      // chunk, as they stand in the file.
      Run r{stsc->take(4), stsc->take(4)};
      stsc->skip(4);
      if (stsc->ok) runs.push_back(r);
    }
    std::size_t i = 0;
    for (std::size_t r = 0; r < runs.size() && i < count; ++r) {
      // A run lasts until the chunk before the next run begins, the final one to the last chunk.
      // With 4 chunks, runs (1, 3) and (3, 2) put 3 samples in chunks 1 and 2 and 2 samples in
      // chunks 3 and 4.
      auto last = r + 1 < runs.size() ? runs[r + 1].first_chunk - 1 : chunks.size();
      // Chunks are numbered from 1, so a first chunk of 0 must not reach the index below.
      for (auto c = runs[r].first_chunk; c >= 1 && c <= last && c <= chunks.size() && i < count; ++c) {
        auto at = chunks[c - 1];
        // Samples lie back to back in a chunk: at offset 1000, sizes 200 and 300 give places 1000
        // and 1200.
        for (std::uint64_t k = 0; k < runs[r].per_chunk && i < count; ++k, ++i) {
          track.samples[i].offset = at;
          at += track.samples[i].bytes;
        }
      }
    }
  }

  auto edit = read_edit(fd, trak, movie_scale);
  double scale = track.timescale;
  for (std::size_t i = 0; i < count; ++i) {
    auto& s = track.samples[i];
    // At time scale 30000, decode time 3000, offset 1000, media start 1000 and delay 0.5 s give
    // about 0.567 s for decoding and 0.6 s for showing. Samples before the media start can come
    // out negative.
    s.decode_s = static_cast<double>(dts[i] - edit.media_start) / scale + edit.delay_s;
    s.present_s = static_cast<double>(dts[i] + cts[i] - edit.media_start) / scale + edit.delay_s;
    s.duration_s = static_cast<double>(dur[i]) / scale;
  }
  return track;
}

}  // namespace

bool TrackTable::reorders() const {
  // Comparing neighbours is enough: if no sample is shown before the one decoded just ahead of it,
  // the whole list is in order. Equal times do not count.
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i].present_s < samples[i - 1].present_s) return true;
  return false;
}

// The pointer leads into tracks, so it holds only while the table lives and its tracks are not
// changed.
const TrackTable* MovieTable::first_video() const {
  for (const auto& t : tracks)
    if (t.handler == "vide") return &t;
  return nullptr;
}

std::expected<MovieTable, std::string> read_tables(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected("the video could not be opened");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("the video could not be opened");
  auto bytes = static_cast<std::uint64_t>(st.st_size);
  auto length = history::movie_length(fd.get(), bytes);
  auto moov = history::child(fd.get(), 0, bytes, "moov");
  if (!length || !moov) return std::unexpected("the video has no movie header");
  MovieTable movie;
  movie.seconds = static_cast<double>(length->first) / length->second;
  for (const auto& box : history::children(fd.get(), moov->start, moov->end)) {
    if (!box.is("trak")) continue;
    auto track = read_track(fd.get(), box, length->second);
    // One unreadable track fails the whole movie; no partial table is returned.
    if (!track) return std::unexpected(track.error());
    movie.tracks.push_back(std::move(*track));
  }
  return movie;
}

}  // namespace video
