/*
 * Moves the index of a finished MP4 recording, its `moov` box, in front of the media, so a player
 * can begin without reading the end of the file first. `rewrite` walks the top-level boxes and
 * accepts only the plain layout of media followed by one index. `moved_index` then parses that
 * index into a tree of `Part` values and writes it back with its chunk offsets raised, since the
 * media lies further back afterwards. `copy_with_index` builds the new file beside the old one,
 * and a rename puts it in place. Until that rename the recording is only read, so `index_to_front`
 * can log a failure and carry on.
 */
#include "record/faststart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "diag/diag.hpp"
#include "record/work_files.hpp"

namespace fs = std::filesystem;

namespace record::faststart {

namespace {

// MP4 stores its numbers with the highest byte first; putting them together by hand works whatever
// the machine's own order.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}

// Four characters as text, invalid UTF-8 replaced.
std::string kind_text(const std::uint8_t* p) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
    } else {
      // This is U+FFFD in UTF-8. The text is meant for messages; boxes are compared by their raw
      // four bytes.
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::string errno_text(int e) { return std::strerror(e); }

// Reads at a given place and leaves the descriptor's own position alone. A short read is
// continued. False means an error or the end of the file, and the latter does not set `errno`.
bool read_exact(int fd, std::uint64_t at, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::pread(fd, into, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One `write` may take fewer bytes than offered, so the rest is offered again until nothing is
// left.
bool write_all(int fd, const std::uint8_t* from, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, from, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// These are the boxes on the way from the index down to the chunk tables. Any other box is carried
// over as raw bytes without being opened.
bool is_container(const std::string& kind) {
  return kind == "moov" || kind == "trak" || kind == "mdia" || kind == "minf" || kind == "stbl";
}

// Counts the blocks open to ordinary users. An empty folder, as a bare file name gives, means the
// current one. A product that overflows is reported as unknown, which `rewrite` treats as too
// little.
std::optional<std::uint64_t> free_space(const fs::path& folder) {
  struct statvfs v {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &v) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(v.f_bavail), static_cast<std::uint64_t>(v.f_frsize), &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

// The length `write` will produce for the same `widen`; the two must agree. A table takes 16 bytes
// for size, kind, version and count, then its offsets: 100 narrow ones make 416 bytes, widened
// 816.
std::uint64_t Part::size(bool widen) const {
  if (auto* raw = std::get_if<Raw>(&v)) return raw->bytes.size();
  if (auto* c = std::get_if<Container>(&v)) {
    std::uint64_t total = 8;
    for (const auto& child : c->children) total += child.size(widen);
    return total;
  }
  const auto& t = std::get<ChunkOffsets>(v);
  return 16 + t.offsets.size() * ((t.co64 || widen) ? 8 : 4);
}

// Appends the part with each chunk offset raised by `shift`.
void Part::write(bool widen, std::uint64_t shift, std::vector<std::uint8_t>& out) const {
  // Raw bytes include their own box header, so they go out before the size field is written.
  if (auto* raw = std::get_if<Raw>(&v)) {
    out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
    return;
  }
  put32(out, static_cast<std::uint32_t>(size(widen)));
  if (auto* c = std::get_if<Container>(&v)) {
    out.insert(out.end(), c->kind.begin(), c->kind.end());
    for (const auto& child : c->children) child.write(widen, shift, out);
    return;
  }
  const auto& t = std::get<ChunkOffsets>(v);
  bool wide = t.co64 || widen;
  const char* kind = wide ? "co64" : "stco";
  out.insert(out.end(), kind, kind + 4);
  put32(out, t.version_flags);
  put32(out, static_cast<std::uint32_t>(t.offsets.size()));
  for (auto offset : t.offsets) {
    if (wide) {
      put64(out, offset + shift);
    } else {
      // The cast loses nothing as long as `fits` has approved this shift, which `moved_index` sees
      // to before it writes narrow tables.
      put32(out, static_cast<std::uint32_t>(offset + shift));
    }
  }
}

// Tells whether the narrow tables can hold their offsets once the media moves back by `moov_size`.
// An offset of 4,294,000,000 moved by 1,000,000 passes the 32-bit limit of 4,294,967,295, so the
// answer is false.
bool Part::fits(std::uint64_t moov_size) const {
  if (std::holds_alternative<Raw>(v)) return true;
  if (auto* c = std::get_if<Container>(&v)) {
    for (const auto& child : c->children) {
      if (!child.fits(moov_size)) return false;
    }
    return true;
  }
  const auto& t = std::get<ChunkOffsets>(v);
  if (t.co64) return true;
  for (auto offset : t.offsets) {
    if (offset + moov_size > 0xFFFFFFFFull) return false;
  }
  return true;
}

// Splits the bytes from `a` to `b` into boxes, then turns each into a part, going down into
// containers. The count in `chunk_tables` runs on through the recursion. Anything that does not
// add up ends the whole parse with an error, since a wrongly rewritten index would make the
// recording unplayable.
std::expected<std::vector<Part>, std::string> parts(const std::vector<std::uint8_t>& bytes, std::uint64_t a,
                                                    std::uint64_t b, std::uint64_t media_start, std::uint64_t media_end,
                                                    int& chunk_tables) {
  struct Found {
    std::uint64_t offset, body, end;
    std::string kind;
  };
  std::vector<Found> found;
  std::uint64_t at = a;
  while (at < b) {
    if (b - at < 8) return std::unexpected("the box at byte " + std::to_string(at) + " is cut short");
    const std::uint8_t* h = bytes.data() + at;
    std::uint64_t size = be32(h);
    std::uint64_t header = 8;
    // A size of 1 means that the real size follows the kind as 64 bits; a size of 0 means that the
    // box runs to the end of its surroundings.
    if (size == 1) {
      if (b - at < 16) return std::unexpected("the box at byte " + std::to_string(at) + " is cut short");
      size = be64(h + 8);
      header = 16;
    }
    std::uint64_t end = size == 0 ? b : at + size;
    // The sum can wrap only when `at` is above 0, so an end of 0 is sure to fail the next check.
    if (size != 0 && at + size < at) end = 0;  // wrapped: before its start
    // A box smaller than its own header is refused too. That makes every round advance by at least
    // 8 bytes, so the loop ends.
    if (end > b || end < at || end - at < header) {
      return std::unexpected("the " + kind_text(h + 4) + " box at byte " + std::to_string(at) + " does not fit");
    }
    found.push_back({at, at + header, end, std::string(reinterpret_cast<const char*>(h + 4), 4)});
    at = end;
  }

  std::vector<Part> out;
  for (const auto& box : found) {
    if (is_container(box.kind)) {
      auto children = parts(bytes, box.body, box.end, media_start, media_end, chunk_tables);
      if (!children) return std::unexpected(children.error());
      // A container is written back with the short 8-byte header, even if it was read with the
      // long one.
      out.push_back(Part{Part::Container{box.kind, std::move(*children)}});
    } else if (box.kind == "stco" || box.kind == "co64") {
      ++chunk_tables;
      bool co64 = box.kind == "co64";
      std::uint64_t body = box.end - box.body;
      if (body < 8) return std::unexpected("a chunk table it does not understand");
      const std::uint8_t* p = bytes.data() + box.body;
      std::uint64_t n = be32(p + 4);
      // The count must account for the body exactly: three narrow offsets need 8 + 12 = 20 bytes.
      // This also keeps a wild count from reserving memory, since it cannot exceed what the box
      // really holds.
      if (body - 8 != n * (co64 ? 8 : 4)) return std::unexpected("a chunk table it does not understand");
      Part::ChunkOffsets table{co64, be32(p), {}};
      table.offsets.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t offset = co64 ? be64(p + 8 + i * 8) : be32(p + 8 + i * 4);
        // One shift is right only for data between the first media box and the old index, because
        // that stretch moves as a whole. An offset elsewhere would be made wrong by it.
        if (offset < media_start || offset >= media_end) return std::unexpected("a chunk outside its pictures");
        table.offsets.push_back(offset);
      }
      out.push_back(Part{std::move(table)});
    } else {
      // Taken from the start of the box, header included, so it goes back byte for byte.
      out.push_back(Part{Part::Raw{std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset),
                                                             bytes.begin() + static_cast<std::ptrdiff_t>(box.end))}});
    }
  }
  return out;
}

// The shift is the length of the new index, while that length depends on whether the tables must
// be widened. So the narrow length is tried first, and if one offset does not fit, all tables are
// widened and the length is taken again. With 100 narrow offsets in an index of 1000 bytes,
// widening makes it 1400, and 1400 is then the shift. No third try is needed, as wide tables hold
// 64 bits.
std::expected<std::vector<std::uint8_t>, std::string> moved_index(const std::vector<std::uint8_t>& moov,
                                                                  std::uint64_t media_start, std::uint64_t moov_start) {
  int tables = 0;
  auto all = parts(moov, 0, moov.size(), media_start, moov_start, tables);
  if (!all) return std::unexpected(all.error());
  // Without a table there is no offset to correct, and nothing shows where the media is referred
  // to, so the file is left alone.
  if (tables == 0) return std::unexpected(std::string("its index has no chunk offsets"));
  std::uint64_t flat = 0;
  for (const auto& p : *all) flat += p.size(false);
  bool widen = false;
  for (const auto& p : *all) {
    if (!p.fits(flat)) widen = true;
  }
  std::uint64_t d = 0;
  for (const auto& p : *all) d += p.size(widen);
  std::vector<std::uint8_t> out;
  out.reserve(d);
  // The same `widen` and `d` go to each part, so the bytes written add up to the shift they were
  // given.
  for (const auto& p : *all) p.write(widen, d, out);
  return out;
}

fs::path scratch_for(const fs::path& path) { return scratch_beside(path, INDEX_PREFIX); }

// Follows the same header rules as `parts`, but reads from the file at most 16 bytes per box, so
// the media itself is never loaded. The boxes returned adjoin one another and cover the file from
// 0 to `length`; an empty file gives an empty list.
std::expected<std::vector<Mp4Box>, std::string> top_level_boxes(int fd, std::uint64_t length) {
  std::vector<Mp4Box> boxes;
  std::uint64_t at = 0;
  while (at < length) {
    std::uint8_t h[16];
    if (!read_exact(fd, at, h, 8)) return std::unexpected("the box at byte " + std::to_string(at) + " is cut short");
    std::uint64_t size = be32(h);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!read_exact(fd, at + 8, h + 8, 8)) {
        return std::unexpected("the box at byte " + std::to_string(at) + " is cut short");
      }
      size = be64(h + 8);
      header = 16;
    }
    std::uint64_t end = size == 0 ? length : at + size;
    if (size != 0 && at + size < at) end = 0;
    // As in `parts`, this turns away wrapped sizes, boxes past the end and boxes shorter than
    // their header, which would keep the loop from advancing.
    if (end > length || end < at || end - at < header) {
      return std::unexpected("the " + kind_text(h + 4) + " box at byte " + std::to_string(at) + " does not fit");
    }
    boxes.push_back({at, at + header, end, std::string(reinterpret_cast<const char*>(h + 4), 4)});
    at = end;
  }
  return boxes;
}

// True for exactly one index and at least one media box, in whatever order. A file that cannot be
// opened or parsed counts as having none.
bool has_index(const fs::path& path) {
  auto fd = own_partial(path);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return false;
  auto boxes = top_level_boxes(fd->get(), static_cast<std::uint64_t>(st.st_size));
  if (!boxes) return false;
  int moov = 0, mdat = 0;
  for (const auto& b : *boxes) {
    moov += b.kind == "moov";
    mdat += b.kind == "mdat";
  }
  return moov == 1 && mdat >= 1;
}

// Writes the copy as four stretches: what lies before the media, the new index, the media, and
// what followed the old index. It owns `source`, which is closed on return. After an error the
// unfinished scratch file is the caller's to remove.
std::expected<void, std::string> copy_with_index(UniqueFd source, const fs::path& scratch,
                                                 const std::vector<std::uint8_t>& moov, const Layout& layout) {
  // The old index drops out and the new one comes in. A file of 10,000 bytes with its index from
  // 9,000 to the end and a new index of 1,400 gives 10,400.
  std::uint64_t expected = moov.size() + layout.moov_start + layout.length - layout.moov_end;
  // `O_EXCL` refuses a file that is already there, so the caller has to clear a leftover first.
  UniqueFd out(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) return std::unexpected("could not write the copy: " + errno_text(errno));
  std::vector<std::uint8_t> buffer(PIECE_BYTES);
  // Once the kernel copy has turned out not to work here it stays off for the remaining pieces.
  bool in_kernel = true;
  // The disk writes the copy while it is being made: each finished window is handed to the
  // kernel's writeback at once, and the copy waits for a window only when it is far behind,
  // so the fsync before the rename has little left to do and the dirty pages stay few.
  constexpr std::uint64_t WINDOW = 8 * PIECE_BYTES;
  constexpr std::uint64_t BEHIND = 8 * WINDOW;
  std::uint64_t written = 0, kicked = 0;
  // Must be told of every byte appended to `out`, because `kicked` is used as an offset in that
  // file. The results of the sync calls are not looked at: they only spread the work, and the
  // `fsync` at the end decides.
  auto wrote = [&](std::uint64_t n) {
    written += n;
    while (written - kicked >= WINDOW) {
      ::sync_file_range(out.get(), static_cast<off_t>(kicked), static_cast<off_t>(WINDOW), SYNC_FILE_RANGE_WRITE);
      kicked += WINDOW;
      // After the eighth window has been handed over, this waits for the first, after the ninth
      // for the second, and so on, which limits how much can be waiting for the disk.
      if (kicked >= BEHIND) {
        ::sync_file_range(out.get(), static_cast<off_t>(kicked - BEHIND), static_cast<off_t>(WINDOW),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
    }
  };

  // Appends the bytes from `from` up to `to` at the current end of the copy; an empty range copies
  // nothing.
  auto copy_range = [&](std::uint64_t from, std::uint64_t to) -> std::expected<void, std::string> {
    if (::lseek(source.get(), static_cast<off_t>(from), SEEK_SET) < 0) {
      return std::unexpected("could not read the recording: " + errno_text(errno));
    }
    std::uint64_t at = from;
    while (at < to) {
      // Looked at before each piece, so a closing program waits for one piece and not for the
      // whole recording.
      if (HURRY.load()) return std::unexpected(std::string("Kinbolt is closing"));
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, to - at));
      if (in_kernel) {
        // The kernel copies the piece without bringing it through our buffer.
        auto off = static_cast<off_t>(at);
        ssize_t moved = ::copy_file_range(source.get(), &off, out.get(), nullptr, want, 0);
        // Fewer bytes than asked for is normal; the next round goes on from the new `at`.
        if (moved > 0) {
          at += static_cast<std::uint64_t>(moved);
          wrote(static_cast<std::uint64_t>(moved));
          continue;
        }
        // These four say that this kernel or file system cannot copy this way, and reading and
        // writing takes over. Another error is a real failure.
        if (moved < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
          return std::unexpected("could not write the copy: " + errno_text(errno));
        }
        if (moved == 0) return std::unexpected(std::string("could not read the recording: the file ended early"));
        in_kernel = false;
        // The kernel copy kept its place in `off` and did not move the source's own position, so
        // `read` has to be put where the copying got to. The output's position did move along.
        if (::lseek(source.get(), static_cast<off_t>(at), SEEK_SET) < 0) {
          return std::unexpected("could not read the recording: " + errno_text(errno));
        }
      }
      std::size_t have = 0;
      while (have < want) {
        ssize_t got = ::read(source.get(), buffer.data() + have, want - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected("could not read the recording: " + errno_text(errno));
        if (got == 0) return std::unexpected(std::string("could not read the recording: the file ended early"));
        have += static_cast<std::size_t>(got);
      }
      if (!write_all(out.get(), buffer.data(), want)) {
        return std::unexpected("could not write the copy: " + errno_text(errno));
      }
      at += want;
      wrote(want);
    }
    return {};
  };

  // The order of these calls is the layout of the new file, since all of them append.
  if (auto r = copy_range(0, layout.media_start); !r) return r;
  if (!write_all(out.get(), moov.data(), moov.size())) {
    return std::unexpected("could not write the copy: " + errno_text(errno));
  }
  wrote(moov.size());
  if (auto r = copy_range(layout.media_start, layout.moov_start); !r) return r;
  if (auto r = copy_range(layout.moov_end, layout.length); !r) return r;
  // The data must be on the disk before the rename, or a power cut could leave the recording's
  // name on an incomplete file.
  if (::fsync(out.get()) != 0) return std::unexpected("could not write the copy: " + errno_text(errno));
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return std::unexpected("could not write the copy: " + errno_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) != expected) {
    return std::unexpected("the copy came out " + std::to_string(st.st_size) + " bytes, not " +
                           std::to_string(expected));
  }
  return {};
}

// True when the index was moved, false when it was in front already. On an error the recording
// keeps its old contents.
std::expected<bool, std::string> rewrite(const fs::path& path) {
  auto free_bytes = free_space(path.parent_path());
  auto fd = own_partial(path);
  if (!fd) return std::unexpected("could not open it: " + fd.error().text);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected("could not open it: " + errno_text(errno));
  auto length = static_cast<std::uint64_t>(st.st_size);

  auto boxes = top_level_boxes(fd->get(), length);
  if (!boxes) return std::unexpected(boxes.error());
  std::vector<std::size_t> mdats, moovs;
  bool fragments = false;
  for (std::size_t i = 0; i < boxes->size(); ++i) {
    const auto& kind = (*boxes)[i].kind;
    if (kind == "mdat") mdats.push_back(i);
    if (kind == "moov") moovs.push_back(i);
    if (kind == "moof") fragments = true;
  }
  if (mdats.empty() || moovs.size() != 1)
    return std::unexpected(std::string("it does not have one index and its pictures"));
  // The index already comes before the first media box, so there is nothing to gain from a copy.
  if (moovs[0] < mdats.front()) return false;
  // With media on both sides of the index, the part behind it would not move by the same distance.
  // Fragments keep media references outside the index, where the new offsets would not reach them.
  if (moovs[0] < mdats.back() || fragments)
    return std::unexpected(std::string("its boxes are not laid out as a recording's"));
  if (HURRY.load()) return std::unexpected(std::string("Kinbolt is closing"));
  // A sum that wraps becomes the largest value, so it fails the comparison instead of passing as a
  // small need.
  std::uint64_t needed = length + SPARE_BYTES < length ? UINT64_MAX : length + SPARE_BYTES;
  if (!free_bytes || *free_bytes < needed)
    return std::unexpected(std::string("not enough free space on the disk for a copy"));
  const Mp4Box& moov_box = (*boxes)[moovs[0]];
  // Checked before the index is read, as it is held in memory whole.
  if (moov_box.end - moov_box.offset > MAX_MOOV_BYTES) return std::unexpected(std::string("its index is too large"));

  std::vector<std::uint8_t> moov(moov_box.end - moov_box.offset);
  if (!read_exact(fd->get(), moov_box.offset, moov.data(), moov.size())) {
    // A file that ended early leaves no error number, so a general read error stands in for it.
    return std::unexpected("could not read its index: " + errno_text(errno ? errno : EIO));
  }
  // The media stretch runs from the first media box to the index and takes in whatever boxes lie
  // between them.
  Layout layout{(*boxes)[mdats.front()].offset, moov_box.offset, moov_box.end, length};
  auto new_moov = moved_index(moov, layout.media_start, layout.moov_start);
  if (!new_moov) return std::unexpected(new_moov.error());

  fs::path scratch = scratch_for(path);
  std::error_code ec;
  fs::remove(scratch, ec);
  // The descriptor is handed over here, so `fd` must not be used afterwards.
  if (auto copied = copy_with_index(std::move(*fd), scratch, *new_moov, layout); !copied) {
    fs::remove(scratch, ec);
    return std::unexpected(copied.error());
  }
  if (::rename(scratch.c_str(), path.c_str()) != 0) {
    // Saved first, because removing the scratch file may change `errno`.
    int e = errno;
    fs::remove(scratch, ec);
    return std::unexpected("the copy could not take the recording's place: " + errno_text(e));
  }
  return true;
}

// Reports nothing to its caller: a failure is only logged, as the recording plays with its index
// at the end too. An index already in front passes without a log line.
void index_to_front(const fs::path& path) {
  auto began = std::chrono::steady_clock::now();
  auto moved = rewrite(path);
  if (!moved) {
    diag::log("the recording keeps its index at the end: " + moved.error());
  } else if (*moved) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    diag::log("moved the index to the front of the recording (" + std::to_string(ms) + " ms)");
  }
}

}  // namespace record::faststart
