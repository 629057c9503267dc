/*
 * Turns a frame into a new file in the captures folder. `to_disk` scales the picture down if
 * asked, finds or creates the folder, builds a stem that fits, encodes, and hands the bytes to
 * `publish_bytes`. That writes and syncs a hidden scratch file in the same folder, then hard-links
 * it to the first free name; if linking fails for another reason than a taken name, an empty
 * placeholder reserves the name and a scratch file is renamed over it. Failures come back as
 * values. The bookmark callback is shared state and is used under its mutex.
 */
#include "capture/output.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "capture/png.hpp"
#include "capture/resize.hpp"
#include "diag/diag.hpp"
#include "util/folders.hpp"
#include "util/uuid.hpp"

namespace output {

namespace {

constexpr std::string_view SCRATCH_PREFIX = ".kinbolt-partial-";
// The last name tried ends in " (1000)", the 7 bytes that `fit_stem` keeps free. A higher limit
// needs more room there.
constexpr int MAX_NAMES = 1000;

std::string sys_error(int err) { return std::strerror(err); }

std::mutex g_bookmark_mutex;
// Built on first use, so it exists however early it is set. Callers hold `g_bookmark_mutex` while
// they touch it.
std::function<std::optional<std::filesystem::path>()>& bookmark_activator() {
  static std::function<std::optional<std::filesystem::path>()> fn;
  return fn;
}

// Without the dashes a UUID is 32 hex digits, which `random_five` reads as 16 pairs.
std::string uuid_hex() {
  std::string u = uuid::v4();
  std::erase(u, '-');
  return u;
}

// Unicode White_Space at either end of a UTF-8 text: its length in bytes, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view WIDE[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                              "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                              "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
  for (auto w : WIDE) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// Tries the last 2 bytes, then the last 3, and accepts a space only if it fills the whole tail.
// For U+3000 (e3 80 80) the tail 80 80 matches nothing, then all three bytes match and the result
// is 3.
std::size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// The end goes first, so a text of nothing but spaces is already empty when the start is looked
// at.
std::string trim_space(std::string s) {
  while (std::size_t n = space_at_end(s)) s.resize(s.size() - n);
  std::size_t start = 0;
  while (std::size_t n = space_at_start(std::string_view(s).substr(start))) start += n;
  return s.substr(start);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at each position and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Five characters from a fresh UUID read as a 128-bit big-endian number, base 36.
std::string random_five() {
  const std::string hex = uuid_hex();
  std::array<std::uint8_t, 16> n{};
  for (std::size_t i = 0; i < 16; ++i) n[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Each pass leaves the quotient in `n` and takes the remainder as the next character, lowest
  // digit first. The number 37 gives remainder 1, then quotient 1 gives 1 again, then zeros:
  // "bbaaa". `cur` is at most 35 * 256 + 255 = 9215, and 9215 / 36 is 255, so the quotient fits a
  // byte.
  for (int k = 0; k < 5; ++k) {
    unsigned rem = 0;
    for (auto& byte : n) {  // long division of the big-endian number by 36
      const unsigned cur = rem * 256 + byte;
      byte = static_cast<std::uint8_t>(cur / 36);
      rem = cur % 36;
    }
    out.push_back(ALPHABET[rem]);
  }
  return out;
}

// The sizes are compared first because `std::equal` reads as many characters from `b` as `a` has.
// The casts keep bytes above 0x7f from reaching `tolower` as negative values.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool reserved_device(std::string_view base) {
  static constexpr std::string_view NAMES[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : NAMES) {
    if (iequals_ascii(base, n)) return true;
  }
  // COM1 to COM9 and LPT1 to LPT9 count as reserved; COM0 and COM10 do not.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    return iequals_ascii(base.substr(0, 3), "COM") || iequals_ascii(base.substr(0, 3), "LPT");
  }
  return false;
}

// Cuts a UTF-8 text to at most n bytes at a character boundary.
std::string cut_utf8(std::string_view s, std::size_t n) {
  // `s[n]` is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: "é" cut to 1 byte gives an empty text.
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string name_for(const std::string& stem, int n, std::string_view ext) {
  return n == 1 ? fmt::format("{}.{}", stem, ext) : fmt::format("{} ({}).{}", stem, n, ext);
}

// A write may take fewer bytes than offered or be interrupted by a signal, so the loop goes on
// from `done`. An empty vector succeeds without a write.
std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes, syncs and closes a scratch file; deletes it on failure.
std::expected<void, std::string> fill_scratch(Scratch& scratch, const std::vector<std::uint8_t>& bytes) {
  auto written = write_all(scratch.fd.get(), bytes);
  // The data must be on disk before the file gets its visible name, or a power cut could leave
  // that name on incomplete contents.
  if (written && ::fsync(scratch.fd.get()) != 0) written = std::unexpected(sys_error(errno));
  // Some file systems report a failed write only at close, so its result counts too. `release`
  // gives up the descriptor first, so it is not closed a second time.
  if (written && ::close(scratch.fd.release()) != 0) written = std::unexpected(sys_error(errno));
  if (!written) {
    scratch.fd.reset();
    ::unlink(scratch.path.c_str());
  }
  return written;
}

// For file systems without hard links: reserve the name with an empty file, then rename a
// complete scratch file over it.
std::expected<std::filesystem::path, Error> publish_by_placeholder(const std::filesystem::path& folder,
                                                                   const std::string& stem, std::string_view ext,
                                                                   const std::vector<std::uint8_t>& bytes) {
  for (int n = 1; n <= MAX_NAMES; ++n) {
    const auto target = folder / name_for(stem, n, ext);
    // O_EXCL makes the check and the creation one step, so two savers cannot reserve the same
    // name.
    UniqueFd placeholder(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!placeholder.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error{fmt::format("could not create {}", target.string()), sys_error(errno)});
    }
    // Only the name is needed from here on. Each failure below removes the placeholder, or an
    // empty file would stay behind under a visible name.
    placeholder.reset();
    auto scratch = create_scratch(folder, ext);
    if (!scratch) {
      ::unlink(target.c_str());
      return std::unexpected(scratch.error());
    }
    if (auto filled = fill_scratch(*scratch, bytes); !filled) {
      ::unlink(target.c_str());
      return std::unexpected(Error{fmt::format("could not write {}", target.string()), filled.error()});
    }
    // The rename replaces the placeholder in one step: a reader sees the empty file or the
    // complete one, nothing in between.
    if (::rename(scratch->path.c_str(), target.c_str()) != 0) {
      // Kept before the clean-up, since the `unlink` calls may change errno.
      const int err = errno;
      ::unlink(scratch->path.c_str());
      ::unlink(target.c_str());
      return std::unexpected(Error{fmt::format("could not publish {}", target.string()), sys_error(err)});
    }
    return target;
  }
  return std::unexpected(Error{fmt::format("could not find a free filename in {}", folder.string()), {}});
}

}  // namespace

std::string_view extension(Format format) { return format == Format::Jpeg ? "jpg" : "png"; }

std::optional<std::filesystem::path> real_home() { return folders::home(); }

std::optional<std::filesystem::path> pictures_dir() {
  const auto home = real_home();
  if (auto config = folders::config_home()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view KEY = "XDG_PICTURES_DIR=\"";
      // The key itself ends in a quote, so a line holding just the key would pass the last test.
      // The length test stops that, as the value's length would otherwise wrap below zero.
      if (!line.starts_with(KEY) || line.size() < KEY.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(KEY.size(), line.size() - KEY.size() - 1);
      // With the home /home/ana, "$HOME/Bilder" becomes /home/ana/Bilder. An entry that cannot be
      // used is skipped and the reading goes on; with none left the result is Pictures in the home
      // folder.
      if (value.starts_with("$HOME")) {
        if (!home) continue;
        value = home->string() + value.substr(5);
      }
      // A pictures folder that is the home folder itself means "not set".
      if (!value.starts_with("/") || (home && std::filesystem::path(value) == *home)) continue;
      return std::filesystem::path(value);
    }
  }
  if (home) return *home / "Pictures";
  return std::nullopt;
}

// Replaces the earlier callback; an empty function turns the lookup off.
void set_bookmark_activator(std::function<std::optional<std::filesystem::path>()> activate) {
  std::lock_guard lock(g_bookmark_mutex);
  bookmark_activator() = std::move(activate);
}

std::expected<std::filesystem::path, Error> capture_dir(const std::string& save_folder) {
  std::filesystem::path folder;
  // Blanks alone count as not set. Any other setting is used as it is written, not trimmed.
  if (trim_space(save_folder).empty()) {
    auto pictures = pictures_dir();
    if (!pictures) return std::unexpected(Error{"no pictures directory on this system", {}});
    folder = *pictures / "Kinbolt";
  } else {
    folder = save_folder;
    if (save_folder.size() >= 2 && save_folder.starts_with("~/")) {
      if (auto home = real_home()) folder = fmt::format("{}/{}", home->string(), save_folder.substr(2));
    }
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec) || ec) {
      // The callback is copied under the lock and called after it is released, so a slow lookup
      // blocks nobody and may itself set a new callback. If it finds nothing, the configured path
      // stays and is created below.
      std::function<std::optional<std::filesystem::path>()> activate;
      {
        std::lock_guard lock(g_bookmark_mutex);
        activate = bookmark_activator();
      }
      if (activate) {
        if (auto found = activate()) folder = *found;
      }
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error{fmt::format("could not create {}", folder.string()), ec.message()});
  return folder;
}

std::expected<std::filesystem::path, Error> capture_dir() { return capture_dir(load_save_settings().save_folder); }

std::string render_filename(std::string_view tmpl, std::uint32_t width, std::uint32_t height) {
  return render_filename_at(tmpl, width, height, time_text::Clock::now());
}

std::string render_filename_at(std::string_view tmpl, std::uint32_t width, std::uint32_t height,
                               time_text::Clock::time_point when) {
  std::string s(tmpl);
  // Values go in before the cleaning below, so their characters are checked as well. The time is
  // written with dots because colons would be turned into dashes.
  replace_all(s, "{date}", time_text::local_format(when, "%Y-%m-%d"));
  replace_all(s, "{time}", time_text::local_format(when, "%H.%M.%S"));
  replace_all(s, "{width}", std::to_string(width));
  replace_all(s, "{height}", std::to_string(height));
  // The five characters are drawn once, so a template that uses {random} twice gets the same text
  // in both places.
  if (s.find("{random}") != std::string::npos) replace_all(s, "{random}", random_five());

  std::string clean;
  clean.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Replacing the slash keeps the template from naming a subfolder: "a/b:c" becomes "a-b-c".
    // Bytes of longer UTF-8 characters match nothing here and pass unchanged.
    if (c < 0x20 || c == 0x7f || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      clean.push_back('-');
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      clean.push_back('-');  // U+0080 … U+009F
      // Skips the second byte, so the pair gives a single dash.
      ++i;
    } else {
      clean.push_back(static_cast<char>(c));
    }
  }
  while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
  clean = trim_space(std::move(clean));
  // A template of dots and spaces alone ends up here.
  if (clean.empty()) return "Kinbolt";

  if (clean[0] != '.') {
    const std::size_t dot = clean.find('.');
    // The name counts as reserved by what stands before its first dot, whatever follows: "con.old"
    // becomes "con_.old" and "CON" becomes "CON_". `base` is a view into `clean`, so it must not
    // be used after the insert.
    std::string_view base = std::string_view(clean).substr(0, dot);
    while (std::size_t n = space_at_end(base)) base.remove_suffix(n);
    if (reserved_device(base)) clean.insert(dot == std::string::npos ? clean.size() : dot, "_");
  }
  return clean;
}

std::string fit_stem(std::size_t folder_bytes, std::string_view stem, std::string_view ext) {
  const std::size_t e = ext.size();
  // The 9 is the slash, the dot and " (1000)". A folder of 20 bytes with "png" leaves 250 - 20 - 3
  // = 227 bytes for the stem, while the name alone would allow 244, so the limit is 227. The tests
  // keep the unsigned subtractions from wrapping. With a very long folder the room is 0 and the
  // floor of 8 bytes applies, even if the path then goes past 259.
  const std::size_t path_room = folder_bytes + e + 9 < 260 ? 250 - folder_bytes - e : 0;
  const std::size_t name_room = e + 8 < 256 ? 247 - e : 0;
  const std::size_t limit = std::max<std::size_t>(std::min(path_room, name_room), 8);
  if (stem.size() <= limit) return std::string(stem);
  std::string cut = cut_utf8(stem, limit);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
  // The cut can leave a dot or a space at the end, which the loop removes; if nothing remains, the
  // fixed name is used.
  return cut.empty() ? std::string("Kinbolt") : cut;
}

// The work file has to lie in the target folder, since neither a hard link nor a rename crosses
// file systems. Mode 0666 is narrowed by the umask, and the published file keeps that mode.
// Dropping a `Scratch` does not delete the file: whoever gets it must unlink or rename the path.
std::expected<Scratch, Error> create_scratch(const std::filesystem::path& folder, std::string_view ext) {
  Scratch s;
  s.path = folder / fmt::format("{}{}.{}", SCRATCH_PREFIX, uuid_hex(), ext);
  s.fd = UniqueFd(::open(s.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!s.fd.valid())
    return std::unexpected(Error{fmt::format("could not create {}", s.path.string()), sys_error(errno)});
  return s;
}

// Tests by really creating a file and removing it, so a read-only mount or a full disk shows up as
// well as missing permissions.
bool can_save_to(const std::filesystem::path& folder) {
  auto scratch = create_scratch(folder, "tmp");
  if (!scratch) {
    diag::log("the captures folder cannot be written to: " + scratch.error().chain());
    return false;
  }
  scratch->fd.reset();
  ::unlink(scratch->path.c_str());
  return true;
}

namespace {
// Needs the display alone, so the file's form can be decided before there are any pixels.
bool downscales(const capture::DisplayInfo& display, Downscale on) { return on == Downscale::On && display.scale > 1.0; }
Downscale downscale_of(const SaveSettings& settings) { return settings.retina_downscale ? Downscale::On : Downscale::Off; }
}  // namespace

bool downscales(const capture::Frame& frame, Downscale on) { return downscales(frame.display, on); }

capture::Frame maybe_downscale(const capture::Frame& frame, Downscale on) {
  const double s = frame.display.scale;
  if (!downscales(frame, on)) return frame;
  // Halves round up and a side never drops below 1: 2561 pixels at scale 2 give 1281, and 1 pixel
  // at scale 3 gives 1 instead of 0.
  const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(frame.width / s)));
  const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(frame.height / s)));
  capture::Frame out = resize::resize(frame, w, h, resize::Filter::Lanczos3);
  // Marks the picture as already reduced, so a second pass leaves it alone and a JPEG of it states
  // 72 dots per inch.
  out.display.scale = 1.0;
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const capture::Frame& frame, Format format,
                                                             std::uint8_t quality) {
  if (format == Format::Png) return capture::to_png(frame);

  // Widened before the multiplication, so a large picture does not overflow 32 bits. The check
  // after it covers the loop, which reads four bytes for each pixel.
  const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
  if (frame.pixels.size() < count * 4)
    return std::unexpected(std::string("the pixel buffer is shorter than the picture's size"));
  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = frame.pixels.data() + i * 4;
    // JPEG has no alpha, so the picture is laid over white. A colour of 100 at alpha 128 gives
    // (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255.
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c) {
      // round(c·a + (1 − a)·255) with a = alpha / 255, in integers.
      rgb[i * 3 + c] = static_cast<std::uint8_t>((p[c] * a + (255 - a) * 255 + 127) / 255);
    }
  }
  // A quality of 0 becomes 1, the lowest the encoder takes. PNG has returned above and ignores the
  // quality.
  const int q = std::clamp<int>(quality, 1, 100);
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  // A null buffer lets the encoder allocate one of the right size, which must go back through
  // `tjFree`. The row length 0 in the call means rows without padding, and 4:4:4 sampling keeps
  // coloured edges such as text sharp.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb.data(), static_cast<int>(frame.width), 0, static_cast<int>(frame.height), TJPF_RGB,
                             &jpeg, &size, TJSAMP_444, q, TJFLAG_ACCURATEDCT);
  if (rc != 0) {
    // Copied before `tjDestroy`, because the text belongs to the handle.
    std::string err = tjGetErrorStr2(tj);
    if (jpeg != nullptr) tjFree(jpeg);
    tjDestroy(tj);
    return std::unexpected(err);
  }
  std::vector<std::uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  // The JFIF header says the density: 72 dots per inch times the scale.
  static constexpr std::uint8_t JFIF[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  if (out.size() > 18 && std::equal(std::begin(JFIF), std::end(JFIF), out.begin())) {
    // At scale 2 this is 144, stored high byte first as 0 and 144, the same for both directions.
    // The cap keeps the value within two bytes, and scales below 1 count as 1.
    const double dpi = std::min(65535.0, std::round(std::max(frame.display.scale, 1.0) * 72.0));
    const auto d = static_cast<std::uint16_t>(dpi);
    out[13] = 1;  // dots per inch
    out[14] = out[16] = static_cast<std::uint8_t>(d >> 8);
    out[15] = out[17] = static_cast<std::uint8_t>(d & 0xff);
  }
  return out;
}

std::expected<std::filesystem::path, Error> publish_bytes(const std::filesystem::path& folder, const std::string& stem,
                                                          std::string_view ext,
                                                          const std::vector<std::uint8_t>& bytes) {
  auto scratch = create_scratch(folder, ext);
  if (!scratch) return std::unexpected(scratch.error());
  if (auto filled = fill_scratch(*scratch, bytes); !filled) {
    return std::unexpected(Error{fmt::format("could not write to {}", folder.string()), filled.error()});
  }
  // Starts as `AllTaken`, so a loop that runs out of names needs no further step to report it.
  enum class Outcome { Published, AllTaken, NoLinks } outcome = Outcome::AllTaken;
  std::filesystem::path published;
  for (int n = 1; n <= MAX_NAMES; ++n) {
    const auto target = folder / name_for(stem, n, ext);
    // `link` fails if the name exists, so the check and the claim are one step and no file is
    // overwritten. The data is complete by now, so the name appears with its full contents.
    if (::link(scratch->path.c_str(), target.c_str()) == 0) {
      outcome = Outcome::Published;
      published = target;
      break;
    }
    // Other errors are not reported here: the placeholder route tries again and gives its own
    // error if the folder is really at fault.
    if (errno != EEXIST) {
      outcome = Outcome::NoLinks;  // for example a file system without hard links
      break;
    }
  }
  // The published name keeps the data through its own link.
  ::unlink(scratch->path.c_str());
  if (outcome == Outcome::Published) return published;
  if (outcome == Outcome::AllTaken) {
    return std::unexpected(Error{fmt::format("could not find a free filename in {}", folder.string()), {}});
  }
  // The scratch file is already gone, so the bytes are passed on and written again.
  return publish_by_placeholder(folder, stem, ext, bytes);
}

std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame) {
  return to_disk(frame, load_save_settings());
}

std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame, const SaveSettings& settings) {
  return to_disk(frame, settings, nullptr);
}

bool saves_as_png(const capture::DisplayInfo& display, const SaveSettings& settings) {
  return settings.format == Format::Png && !downscales(display, downscale_of(settings));
}

bool saves_as_png_of(const capture::Frame& frame, const SaveSettings& settings) {
  return saves_as_png(frame.display, settings);
}

// The size goes into the file name only, and the bytes are saved as given. Check `saves_as_png`
// first, since nothing here scales the picture or looks at the format setting.
std::expected<std::filesystem::path, Error> png_to_disk(std::uint32_t width, std::uint32_t height,
                                                        const SaveSettings& settings, const std::vector<std::uint8_t>& png) {
  auto folder = capture_dir(settings.save_folder);
  if (!folder) return std::unexpected(folder.error());
  const auto ext = extension(Format::Png);
  const std::string stem = fit_stem(folder->string().size(), render_filename(settings.filename_template, width, height), ext);
  return publish_bytes(*folder, stem, ext, png);
}

std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame, const SaveSettings& settings,
                                                    const std::vector<std::uint8_t>* png) {
  // The ready PNG serves only if the file would be that very PNG. For JPEG or a reduced picture it
  // is ignored and the frame is encoded below.
  if (png != nullptr && saves_as_png_of(frame, settings)) return png_to_disk(frame.width, frame.height, settings, *png);
  const auto scale = downscale_of(settings);
  // Only a downscaled picture is a new frame; otherwise the frame itself is saved.
  std::optional<capture::Frame> scaled;
  // Tested first because `maybe_downscale` returns a full copy even when it changes nothing.
  if (downscales(frame, scale)) scaled = maybe_downscale(frame, scale);
  const capture::Frame& saved = scaled ? *scaled : frame;
  auto folder = capture_dir(settings.save_folder);
  if (!folder) return std::unexpected(folder.error());
  const auto ext = extension(settings.format);
  // The name states the size of the saved picture: a frame 2560 wide, reduced from scale 2, fills
  // {width} with 1280.
  const std::string stem =
      fit_stem(folder->string().size(), render_filename(settings.filename_template, saved.width, saved.height), ext);
  // Encoding comes before publishing, so a failure here leaves no scratch file or reserved name
  // behind.
  auto bytes = encode(saved, settings.format, settings.jpeg_quality);
  if (!bytes) return std::unexpected(Error{"could not encode the picture", bytes.error()});
  return publish_bytes(*folder, stem, ext, *bytes);
}

}  // namespace output
