/*
 * Builds PNG files by hand, whole, damaged or cut into strips, and tests checking, density
 * rewriting and joining against them. The helpers take a file apart into chunks and put it
 * together again with fresh lengths and CRCs, so a test can change one thing and keep the rest
 * valid. For joining, a small PNG filter produces strips whose first rows know nothing of the rows
 * above. Results are compared pixel by pixel after decoding, and pngcheck judges rewritten and
 * joined files independently.
 */
#include "capture/png_check.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>
#include <vector>

#include "capture/png.hpp"
#include "capture/png_support.hpp"
#include "test_support.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG numbers are stored high byte first: 2835 is written as 00 00 0b 13. The shift must be
// signed, as the loop ends when it drops to -8.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// The bytes are widened before shifting, because a high byte moved up by 24 would not fit a signed
// int. The caller makes sure four bytes are there.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// Type must be four characters. The length field counts the data alone, while the CRC covers type
// and data, hence the skip of 4 and the size plus 4.
Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, libdeflate_crc32(0, out.data() + 4, data.size() + 4));
  return out;
}

// A chunk without its length and CRC, which are worked out again on writing.
struct Chunk {
  std::string type;
  Bytes data;
};
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  // Starts after the 8-byte signature; 12 is the length, type and CRC around each chunk's data.
  // Lengths are believed and CRCs ignored, so this is for well-formed files only.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto length = u32_at(png, at);
    out.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                   Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return out;
}
// Writes the signature itself and recomputes every length and CRC, so edited chunks come out
// consistent.
Bytes file_of(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const auto& c : chunks) {
    auto bytes = chunk(c.type, c.data);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The file with its header's height changed, CRC made good.
Bytes with_height(const Bytes& file, std::uint32_t h) {
  auto chunks = chunks_of(file);
  // IHDR is the first chunk and keeps the height in bytes 4 to 7, after the width. For 31 the
  // shifts 24, 16, 8 and 0 give 0, 0, 0, 31.
  for (int i = 0; i < 4; ++i) chunks[0].data[4 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  return file_of(chunks);
}
// The file with a byte in the middle of each image chunk flipped, its CRC made good or left bad.
Bytes damaged(Bytes file, bool fix_crc) {
  auto chunks = chunks_of(file);
  for (auto& c : chunks)
    if (c.type == "IDAT") c.data[c.data.size() / 2] ^= 0x5a;
  if (fix_crc) return file_of(chunks);
  // Flips the same middle byte straight in the file, where the old CRC stays and no longer
  // matches. The 8 skips the chunk's length and type.
  for (std::size_t at = 8; at < file.size();) {
    const auto length = u32_at(file, at);
    if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT") file[at + 8 + length / 2] ^= 0x5a;
    at += 12 + length;
  }
  return file;
}

Bytes encoded(const capture::Frame& f, png::Colour colour) {
  auto png = png::encode(f.pixels.data(), f.pixels.size(), f.width, f.height, colour, 2835);
  EXPECT_TRUE(png.has_value());
  return *png;
}

// A file with IHDR fields and raw (filtered) rows of our choosing.
Bytes made(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour, const Bytes& rows) {
  Bytes ihdr;
  put_u32(ihdr, w);
  put_u32(ihdr, h);
  // After depth and colour type come compression, filter method and interlace, all 0, so the rows
  // are not interlaced.
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  // The extra 1024 bytes leave room for zlib's overhead when rows don't compress; the compressor
  // returns 0 if its output doesn't fit. The resize then cuts the buffer to the real length.
  Bytes z(rows.size() + 1024);
  auto* c = libdeflate_alloc_compressor(6);
  z.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return file_of({{"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}});
}

std::expected<png::Checked, std::string> check(const Bytes& b, std::uint64_t limit = 512ull << 20) {
  return png::check(b, limit);
}

}  // namespace

TEST(PngCheck, PlainFilesPassWithTheirSizeOthersAreLeftToTheDecoder) {
  const auto frame = capture_test::pattern(67, 23, 1.0);
  // Our encoder's file, in one image chunk and split over three with a text chunk among the others.
  auto split = chunks_of(encoded(frame, png::Colour::Rgba));
  // Copied before the chunk is erased below. Index 2 holds because the encoder writes IHDR and
  // pHYs before its single IDAT.
  const Bytes data = split[2].data;
  ASSERT_EQ(split[2].type, "IDAT");
  const std::size_t third = data.size() / 3;
  split.erase(split.begin() + 2);
  // The text chunk goes ahead of the image chunks, which PNG requires to follow one another. The
  // last piece runs to the end, so it also takes the bytes left over when the size doesn't divide
  // by three.
  split.insert(split.begin() + 2, {{"tEXt", Bytes{'a', 0, 'b'}},
                                   {"IDAT", Bytes(data.begin(), data.begin() + third)},
                                   {"IDAT", Bytes(data.begin() + third, data.begin() + 2 * third)},
                                   {"IDAT", Bytes(data.begin() + 2 * third, data.end())}});
  struct Case {
    const char* what;
    Bytes file;
    bool plain;
  };
  // Each hand-made row is a filter byte and its samples: 67 + 1 bytes for grey, 67 * 6 + 1 for
  // 16-bit RGB. Both are valid files, so they pass with their size but aren't plain.
  const Case cases[] = {
      {"RGB", encoded(frame, png::Colour::Rgb), true},
      {"RGBA", encoded(frame, png::Colour::Rgba), true},
      {"RGBA in three image chunks", file_of(split), true},
      {"grey", made(67, 23, 8, 0, Bytes(68 * 23, 0)), false},
      {"16-bit RGB", made(67, 23, 16, 2, Bytes((67 * 6 + 1) * 23, 0)), false},
  };
  for (const auto& c : cases) {
    auto got = check(c.file);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    EXPECT_EQ(got->width, 67u) << c.what;
    EXPECT_EQ(got->height, 23u) << c.what;
    EXPECT_EQ(got->plain, c.plain) << c.what;
  }
}

TEST(PngCheck, RefusesFilesThatAreCutShortDamagedOrLieAboutTheirRows) {
  const auto frame = capture_test::pattern(40, 30, 1.0);
  const Bytes good = encoded(frame, png::Colour::Rgba);
  Bytes bad_filter((40 * 3 + 1) * 2, 0);
  // Rows are 121 bytes, so this is the filter byte of the second row, reported as row 1 since rows
  // count from 0. PNG's filters end at 4.
  bad_filter[40 * 3 + 1] = 5;
  Bytes no_end = good;
  // An IEND chunk has no data and takes just the 12 bytes.
  no_end.resize(good.size() - 12);
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t limit;
    std::string error;  // the reason, or its start
  };
  // The cut at 70 falls 8 bytes into the image data: signature 8, IHDR 25, pHYs 21 and the IDAT's
  // length and type 8 make 62. The limit counts four bytes a pixel, so 4799 is one byte short of
  // 40x30, and shows as 0 MiB.
  const Case cases[] = {
      {"empty", {}, 512ull << 20, "not a PNG file"},
      {"a JPEG", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, 512ull << 20, "not a PNG file"},
      {"cut inside its image data", Bytes(good.begin(), good.begin() + 70), 512ull << 20,
       "the file ends inside its IDAT chunk"},
      {"without IEND", no_end, 512ull << 20, "the file ends before its IEND chunk"},
      {"a header claiming a row more", with_height(good, 31), 512ull << 20,
       "its image data holds less than the picture's rows"},
      {"a header claiming a row less", with_height(good, 29), 512ull << 20,
       "its image data holds more than the picture's rows"},
      {"a damaged image chunk", damaged(good, false), 512ull << 20, "the IDAT chunk's CRC does not match"},
      // Where the damage ends the stream early or garbles it depends on the byte hit.
      {"damaged image data under a good CRC", damaged(good, true), 512ull << 20, "its image data "},
      {"an unknown filter", made(40, 2, 8, 2, bad_filter), 512ull << 20, "row 1 has an unknown filter"},
      {"one pixel over the limit", good, 40 * 30 * 4 - 1, "40x30 pixels are over the 0 MiB limit"},
  };
  for (const auto& c : cases) {
    auto got = check(c.file, c.limit);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.what << ": " << got.error();
  }
  // A picture of exactly the limit is allowed.
  EXPECT_TRUE(check(good, 40 * 30 * 4).has_value());
}

TEST(PngCheck, WithDensityKeepsTheImageDataAndGivesOnlyOurDensity) {
  test_support::TempDir dir;
  const auto frame = capture_test::pattern(50, 20, 1.0);
  auto chunks = chunks_of(encoded(frame, png::Colour::Rgba));
  // These go before the encoder's own pHYs chunk of 2835, so the rewrite has to drop both extras
  // and replace the density, not add a second one.
  chunks.insert(chunks.begin() + 1, {{"tEXt", Bytes{'a', 0, 'b'}}, {"sRGB", Bytes{0}}});
  const Bytes given = file_of(chunks);
  ASSERT_TRUE(check(given).has_value());
  const Bytes out = png::with_density(given, 5669);

  std::vector<std::string> types;
  for (const auto& c : chunks_of(out)) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
  auto decoded = capture_test::decode_png(std::string(out.begin(), out.end()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->ppm_x, 5669u);
  EXPECT_EQ(decoded->ppm_y, 5669u);
  EXPECT_EQ(decoded->rgba, frame.pixels);
  const auto file = dir / "p.png";
  test_support::write_file(file, std::string(out.begin(), out.end()));
  auto valid = test_support::run_program({"/usr/bin/pngcheck", file.string()}, {});
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
}

namespace {

// PNG filtering of one row of `bpp`-byte pixels against the row above (zeros for a file's first row).
Bytes filtered_row(const std::uint8_t* cur, const std::uint8_t* up, std::size_t size, std::size_t bpp, std::uint8_t f) {
  // The filter's number leads the row, as it does in a PNG's image data.
  Bytes out{f};
  for (std::size_t i = 0; i < size; ++i) {
    // The left, upper and upper-left bytes, counted in whole pixels and taken from unfiltered
    // rows. Left of the first pixel they are 0.
    const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    int predicted = 0;
    if (f == 1) predicted = a;
    if (f == 2) predicted = b;
    if (f == 3) predicted = (a + b) / 2;
    if (f == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Paeth picks the neighbour nearest to a + b - c, with ties going to a, then b. For 10, 20
      // and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
      predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    // The difference wraps at 256, as PNG wants: 5 with a prediction of 10 is stored as 251.
    out.push_back(static_cast<std::uint8_t>(cur[i] - predicted));
  }
  return out;
}

// Rows [top, end) of the frame as a PNG file of their own, as an encoder that knows nothing of
// the rows above makes it: the first row is filtered with `first` against zeros, the others in turn.
Bytes strip_file(const capture::Frame& f, std::uint32_t top, std::uint32_t end, std::uint8_t first, bool rgb = false) {
  const std::size_t bpp = rgb ? 3 : 4, size = f.width * bpp;
  // Zeros stand in for the row above the strip's first one.
  Bytes rows, zero(size, 0), prior = zero;
  for (std::uint32_t y = top; y < end; ++y) {
    Bytes cur;
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const auto* p = f.pixels.data() + (std::size_t{y} * f.width + x) * 4;
      // The frame has four bytes a pixel; for RGB only the first three are taken and alpha is
      // dropped.
      cur.insert(cur.end(), p, p + bpp);
    }
    const auto row =
        filtered_row(cur.data(), prior.data(), size, bpp, y == top ? first : static_cast<std::uint8_t>(y % 5));
    rows.insert(rows.end(), row.begin(), row.end());
    // The unfiltered row, since that is what a decoder has at hand when it undoes the next one.
    prior = cur;
  }
  return made(f.width, end - top, 8, rgb ? 2 : 6, rows);
}

Bytes back_to_back(const std::vector<Bytes>& files) {
  Bytes out;
  for (const auto& f : files) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// Splits the body into files first and joins those, so a test covers both steps. 3780 pixels per
// metre is 96 dpi.
std::expected<png::Joined, std::string> join_body(const Bytes& body, std::uint64_t limit = 512ull << 20) {
  const auto strips = png::files(body);
  return png::join(strips, 3780, limit);
}

}  // namespace

TEST(PngJoin, StripsMakeOneFileOfExactlyThePictureWhateverTheirFirstRowsFilter) {
  test_support::TempDir dir;
  auto frame = capture_test::pattern(61, 37, 1.0);
  // Makes alpha change from pixel to pixel, 39, 91, 143 and so on, so a mistake in the fourth byte
  // can't hide behind a constant value.
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = static_cast<std::uint8_t>(i * 13);
  // A picture large enough for several deflate blocks to a strip.
  const auto large = capture_test::pattern(700, 400, 1.0);
  struct Case {
    const char* what;
    const capture::Frame& frame;
    std::vector<std::uint32_t> cuts;   // the strips' first rows after the first
    std::vector<std::uint8_t> firsts;  // each strip's first-row filter
  };
  // A lower strip's first row was filtered against zeros, but in the joined file it has a real row
  // above it. Up, Average and Paeth would then decode to other pixels unless the join accounts for
  // it. Cuts at 10, 11 and 36 of 37 rows give strips of 10, 1, 25 and 1 rows.
  const Case cases[] = {
      {"two halves, None first rows", frame, {18}, {0, 0}},
      {"Sub", frame, {18}, {1, 1}},
      {"Up", frame, {18}, {2, 2}},
      {"Average", frame, {18}, {3, 3}},
      {"Paeth", frame, {18}, {4, 4}},
      {"five uneven strips, each filter", frame, {7, 15, 23, 30}, {0, 4, 3, 2, 1}},
      {"a one-row strip in the middle and at the end", frame, {10, 11, 36}, {1, 3, 4, 2}},
      {"strips of several blocks", large, {133, 266}, {1, 0, 4}},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> files;
    std::uint32_t top = 0;
    // Runs once more than there are cuts, the last strip ending at the frame's height: a cut at 18
    // gives rows 0 to 17 and 18 to 36.
    for (std::size_t i = 0; i <= c.cuts.size(); ++i) {
      const std::uint32_t end = i < c.cuts.size() ? c.cuts[i] : c.frame.height;
      files.push_back(strip_file(c.frame, top, end, c.firsts[i]));
      top = end;
    }
    const Bytes body = back_to_back(files);
    ASSERT_EQ(png::files(body).size(), files.size()) << c.what;
    auto joined = join_body(body);
    ASSERT_TRUE(joined.has_value()) << c.what << ": " << joined.error();
    EXPECT_EQ(joined->width, c.frame.width) << c.what;
    EXPECT_EQ(joined->height, c.frame.height) << c.what;
    auto decoded = capture_test::decode_png(std::string(joined->png.begin(), joined->png.end()));
    ASSERT_TRUE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded->rgba, c.frame.pixels) << c.what;
    EXPECT_EQ(decoded->ppm_x, 3780u) << c.what;
    const auto file = dir / "joined.png";
    test_support::write_file(file, std::string(joined->png.begin(), joined->png.end()));
    auto valid = test_support::run_program({"/usr/bin/pngcheck", file.string()}, {});
    EXPECT_EQ(valid.exit_code, 0) << c.what << ": " << valid.out << valid.err;
  }
  // RGB strips join as RGB.
  auto rgb = join_body(back_to_back({strip_file(frame, 0, 20, 4, true), strip_file(frame, 20, 37, 3, true)}));
  ASSERT_TRUE(rgb.has_value()) << rgb.error();
  auto decoded = capture_test::decode_png(std::string(rgb->png.begin(), rgb->png.end()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->colour_type, 2);
  // The decoder gives four bytes a pixel here too, but the strips carried no alpha, so only the
  // three colours are compared.
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    ASSERT_TRUE(std::equal(frame.pixels.begin() + i, frame.pixels.begin() + i + 3, decoded->rgba.begin() + i)) << i / 4;
  }
}

TEST(PngJoin, RefusesABadStripNamingIt) {
  const auto frame = capture_test::pattern(40, 30, 1.0);
  const Bytes top = strip_file(frame, 0, 10, 1), bottom = strip_file(frame, 20, 30, 4);
  const Bytes middle = strip_file(frame, 10, 20, 2);
  Bytes bad_filter((40 * 4 + 1) * 10, 0);
  // Each row is 161 bytes, so this sets the filter byte of row 3, counted from 0 within the strip.
  bad_filter[(40 * 4 + 1) * 3] = 7;
  struct Case {
    const char* what;
    std::vector<Bytes> strips;
    std::uint64_t limit;
    std::string error;  // the reason, or its start
  };
  // Strips are numbered from 1 in errors, their rows from 0. Trailing junk counts as a strip of
  // its own, hence 3 of 3. The limit applies to the joined picture: each strip needs 1600 bytes,
  // together 4800, one over the 4799 given, and that error names no strip.
  const Case cases[] = {
      {"a damaged image chunk",
       {top, damaged(middle, false), bottom},
       512ull << 20,
       "strip 2 of 3: the IDAT chunk's CRC does not match"},
      {"damaged image data under a good CRC",
       {top, damaged(middle, true), bottom},
       512ull << 20,
       "strip 2 of 3: its image data "},
      {"a header claiming a row more",
       {top, with_height(middle, 11), bottom},
       512ull << 20,
       "strip 2 of 3: its image data holds less than the picture's rows"},
      {"a header claiming a row less",
       {top, middle, with_height(bottom, 9)},
       512ull << 20,
       "strip 3 of 3: its image data holds more than the picture's rows"},
      {"an unknown filter",
       {top, made(40, 10, 8, 6, bad_filter)},
       512ull << 20,
       "strip 2 of 2: row 3 has an unknown filter"},
      {"another width",
       {top, strip_file(capture_test::pattern(41, 10, 1.0), 0, 10, 0)},
       512ull << 20,
       "strip 2 of 2: its rows are not the first strip's width and form"},
      {"RGB after RGBA",
       {top, strip_file(frame, 10, 20, 0, true)},
       512ull << 20,
       "strip 2 of 2: its rows are not the first strip's width and form"},
      {"a grey strip",
       {top, made(40, 10, 8, 0, Bytes(41 * 10, 0))},
       512ull << 20,
       "strip 2 of 2: a strip must be 8-bit RGB or RGBA and not interlaced"},
      {"bytes after the last strip",
       {top, middle, Bytes{'j', 'u', 'n', 'k'}},
       512ull << 20,
       "strip 3 of 3: not a PNG file"},
      {"a strip cut short at the end",
       {top, Bytes(middle.begin(), middle.end() - 20)},
       512ull << 20,
       "strip 2 of 2: the file ends"},
      {"strips each within the limit, together over it",
       {top, middle, bottom},
       40 * 30 * 4 - 1,
       "40x30 pixels are over the 0 MiB limit"},
  };
  for (const auto& c : cases) {
    auto got = join_body(back_to_back(c.strips), c.limit);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.what << ": " << got.error();
  }
  // The same three strips join once the limit is exactly their total.
  EXPECT_TRUE(join_body(back_to_back({top, middle, bottom}), 40 * 30 * 4).has_value());
}

TEST(PngJoin, ABodyOfOneFileWholeOrNotIsThatFile) {
  const auto frame = capture_test::pattern(20, 10, 1.0);
  const Bytes one = strip_file(frame, 0, 10, 0);
  // Splitting never fails or drops bytes: a cut file, a stray byte and even an empty body come
  // back as one entry of the full size, leaving it to the later check to refuse them.
  for (const Bytes& body : {one, Bytes(one.begin(), one.end() - 5), Bytes{'x'}, Bytes{}}) {
    const auto files = png::files(body);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), body.size());
  }
}
