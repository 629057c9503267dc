/*
 * Keeps a list of saved backdrops (colours, gradients and pictures) in one JSON document in the
 * configuration folder, with the pictures as JPEG files in a folder beside it. Each entry passes
 * from untyped JSON to a typed value, is then checked and normalised, and a picture must also have
 * its file. Loading drops a bad entry and goes on, while saving refuses the whole list. A picture
 * is stored first and named by a later save; both steps also delete picture files that the list
 * does not name, so they hold the same lock.
 */
#include "editor/backdrops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "diag/diag.hpp"
#include "util/atomic_file.hpp"
#include "util/folders.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace backdrops {
namespace {

constexpr std::string_view FILE_NAME = "backdrops.json";
constexpr std::string_view ASIDE_NAME = "backdrops.json.unreadable";
constexpr std::string_view FOLDER = "backdrops";

constexpr std::string_view NOT_A_COLOUR = "that is not a colour";
constexpr std::string_view NOT_A_DIRECTION = "that is not a direction";
constexpr std::string_view NOT_KEPT_ID = "that is not a picture Kinbolt keeps";
constexpr std::string_view NOT_A_JPEG_THUMB = "the picture's small copy is not a JPEG";
constexpr std::string_view GONE = "that picture is not kept here any more";
constexpr std::string_view TOO_LARGE_TO_KEEP = "that picture is too large to keep";
constexpr std::string_view CANNOT_KEEP = "that is not a picture Kinbolt can keep";
constexpr std::string_view TOO_LARGE_TO_OPEN = "that picture is too large to open";

using Fail = std::unexpected<std::string>;

std::string sys_error(int err) { return std::strerror(err); }

// The default covers signed and unsigned integers, which the library keeps as two types.
const char* type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    case json::value_t::number_float:
      return "a floating point number";
    default:
      return "an integer";
  }
}

std::string wrong_type(const json& v, std::string_view expected, std::string_view key) {
  return "invalid type for `" + std::string(key) + "`: " + type_name(v) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> text(const json& v, std::string_view key) {
  if (!v.is_string()) return Fail(wrong_type(v, "a string", key));
  return v.get<std::string>();
}

// Tells a wrong type from a wrong value: 2.0 and "2" are the wrong type, while 300 and -1 are
// integers out of range and are quoted in the error.
std::expected<std::uint8_t, std::string> small_number(const json& v, std::string_view key) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // An unsigned value above the signed range would come out negative in n, so its type is asked
    // first.
    if (v.is_number_unsigned() || n >= 0) {
      auto u = v.get<std::uint64_t>();
      if (u <= 255) return static_cast<std::uint8_t>(u);
    }
    return Fail("invalid value for `" + std::string(key) + "`: " + v.dump() + ", expected an unsigned 8-bit number");
  }
  return Fail(wrong_type(v, "an unsigned 8-bit number", key));
}

// The fields of each kind, in their documented order.
const std::vector<std::string_view>& fields_of(std::string_view kind) {
  static const std::vector<std::string_view> color{"color"}, gradient{"from", "to", "dir"},
      picture{"picture", "name", "thumb"}, none;
  if (kind == "color") return color;
  if (kind == "gradient") return gradient;
  if (kind == "picture") return picture;
  return none;
}

// Expects a known kind and one pointer for each name in fields_of, in that order; it checks
// neither. Any kind other than the first two is built as a picture. The first field of the wrong
// type gives the error.
std::expected<Saved, std::string> build(std::string_view kind, const std::vector<const json*>& f) {
  if (kind == "color") {
    auto c = text(*f[0], "color");
    if (!c) return Fail(c.error());
    return Color{*c};
  }
  if (kind == "gradient") {
    auto from = text(*f[0], "from");
    if (!from) return Fail(from.error());
    auto to = text(*f[1], "to");
    if (!to) return Fail(to.error());
    auto dir = small_number(*f[2], "dir");
    if (!dir) return Fail(dir.error());
    return Gradient{*from, *to, *dir};
  }
  auto id = text(*f[0], "picture");
  if (!id) return Fail(id.error());
  auto name = text(*f[1], "name");
  if (!name) return Fail(name.error());
  auto thumb = text(*f[2], "thumb");
  if (!thumb) return Fail(thumb.error());
  return Picture{*id, *name, *thumb};
}

std::string unknown_kind(std::string_view kind) {
  return "unknown variant `" + std::string(kind) + "`, expected one of `color`, `gradient`, `picture`";
}

// The next-line character U+0085 is left out, as name_of removes the whole range 127 to 159 before
// it trims.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 32 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// A kept picture's file is a regular file in the folder, not a link.
bool kept_file(const fs::path& config, std::string_view id) {
  std::error_code ec;
  // symlink_status looks at the name itself, where status would follow a link and accept its
  // target.
  auto st = fs::symlink_status(picture_file(config, id), ec);
  return !ec && fs::is_regular_file(st);
}

std::expected<Saved, std::string> checked_and_kept(const fs::path& config, const Saved& saved) {
  auto ok = checked(saved);
  if (!ok) return ok;
  // checked has to run first: it makes sure the id is 32 hex digits before the id becomes part of
  // a path.
  if (auto* p = std::get_if<Picture>(&*ok); p && !kept_file(config, p->picture)) return Fail(std::string(GONE));
  return ok;
}

// Parses with duplicate keys refused: an object holding a key twice is dropped from its parent
// (an entry in the list is then lost alone); the document itself holding one is unparsable.
std::expected<json, std::string> parse_refusing_duplicates(const std::string& text) {
  // One set for each object still open, the innermost last. The same key in two different objects
  // is therefore no duplicate.
  std::vector<std::set<std::string>> keys;
  json::parser_callback_t cb = [&keys](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        return true;
      case json::parse_event_t::key:
        // The object cannot be refused at this point without its remaining keys going unread, so a
        // marker entry in its set carries the verdict to object_end.
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) keys.back().insert("\x01dup");
        return true;
      case json::parse_event_t::object_end: {
        bool twice = !keys.empty() && keys.back().contains("\x01dup");
        if (!keys.empty()) keys.pop_back();
        // Returning false makes the parser discard the object that has just ended.
        return !twice;
      }
      default:
        return true;
    }
  };
  try {
    auto doc = json::parse(text, cb);
    if (doc.is_discarded()) return Fail(std::string("a key is written twice"));
    return doc;
  } catch (const json::exception& e) {
    return Fail(std::string(e.what()));
  }
}

// The list of untyped entries of a `backdrops.json` document.
std::expected<std::vector<json>, std::string> store_entries(const json& doc) {
  const json* list = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("backdrops");
    if (it == doc.end()) return std::vector<json>{};
    list = &*it;
  } else if (doc.is_array()) {
    if (doc.empty()) return std::vector<json>{};
    if (doc.size() > 1)
      return Fail(std::string("invalid length ") + std::to_string(doc.size()) + ", expected 1 element");
    list = &doc[0];
  } else {
    return Fail(std::string("invalid type: ") + type_name(doc) + ", expected the saved backdrops");
  }
  if (!list->is_array()) return Fail(wrong_type(*list, "a sequence", "backdrops"));
  return std::vector<json>(list->begin(), list->end());
}

// Gives the errno value on failure. load_from treats a file it cannot open or read as an empty
// list and leaves it where it is.
std::expected<std::string, int> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(EIO);
  return ss.str();
}

// The rename replaces a file set aside earlier, so only the latest one is kept. A failed rename is
// ignored, and the unreadable file then stays under its own name.
void set_aside(const fs::path& config, const std::string& error) {
  diag::log("the saved backdrops are unreadable (" + error + "); kept aside as backdrops.json.unreadable");
  std::error_code ec;
  fs::rename(config / FILE_NAME, config / ASIDE_NAME, ec);
}

}  // namespace

// Reads an entry in two forms, {"kind": "color", "color": "#A1B2C3"} or ["color", "#A1B2C3"]. Keys
// that the kind does not use are ignored in the object form, but the array form must have the
// exact length. Only types are checked here; colours, ids and names are left to checked.
std::expected<Saved, std::string> from_json(const json& value) {
  std::string kind;
  // Points into value, which must outlive the call to build.
  std::vector<const json*> fields;
  if (value.is_object()) {
    auto k = value.find("kind");
    if (k == value.end()) return Fail(std::string("missing field `kind`"));
    auto kt = text(*k, "kind");
    if (!kt) return Fail(kt.error());
    kind = *kt;
    const auto& names = fields_of(kind);
    if (names.empty()) return Fail(unknown_kind(kind));
    for (auto name : names) {
      auto it = value.find(name);
      if (it == value.end()) return Fail("missing field `" + std::string(name) + "`");
      fields.push_back(&*it);
    }
  } else if (value.is_array()) {
    if (value.empty()) return Fail(std::string("missing field `kind`"));
    auto kt = text(value[0], "kind");
    if (!kt) return Fail(kt.error());
    kind = *kt;
    const auto& names = fields_of(kind);
    if (names.empty()) return Fail(unknown_kind(kind));
    // The kind takes the first place, so a gradient needs 4 elements. The message counts the
    // fields alone: ["gradient", "#000000"] is reported as length 1, expected 3.
    if (value.size() != names.size() + 1)
      return Fail("invalid length " + std::to_string(value.size() - 1) + ", expected " + std::to_string(names.size()) +
                  " fields of " + kind);
    for (std::size_t i = 1; i < value.size(); ++i) fields.push_back(&value[i]);
  } else {
    return Fail(std::string("invalid type: ") + type_name(value) + ", expected a backdrop");
  }
  return build(kind, fields);
}

// This JSON type sorts its keys by name, so the file does not keep the order written here. Reading
// finds fields by name and does not mind.
json to_file_json(const Saved& saved) {
  return std::visit(
      [](const auto& s) -> json {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Color>) {
          return {{"kind", "color"}, {"color", s.color}};
        } else if constexpr (std::is_same_v<T, Gradient>) {
          return {{"kind", "gradient"}, {"from", s.from}, {"to", s.to}, {"dir", s.dir}};
        } else {
          return {{"kind", "picture"}, {"picture", s.picture}, {"name", s.name}, {"thumb", s.thumb}};
        }
      },
      saved);
}

// The ordered type keeps the keys as they are inserted, with the kind first.
nlohmann::ordered_json to_answer_json(const Saved& saved) {
  nlohmann::ordered_json j;
  std::visit(
      [&j](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Color>) {
          j["kind"] = "color";
          j["color"] = s.color;
        } else if constexpr (std::is_same_v<T, Gradient>) {
          j["kind"] = "gradient";
          j["from"] = s.from;
          j["to"] = s.to;
          j["dir"] = s.dir;
        } else {
          j["kind"] = "picture";
          j["picture"] = s.picture;
          j["name"] = s.name;
          j["thumb"] = s.thumb;
        }
      },
      saved);
  return j;
}

nlohmann::ordered_json to_answer_json(const std::vector<Saved>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(to_answer_json(s));
  return out;
}

// Accepts # with six hex digits and gives them in upper case: "#a1b2c3" becomes "#A1B2C3", while
// "#abc" gives nothing. Colours that differ only in case are thus stored alike.
std::optional<std::string> hex(std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  std::string out = "#";
  for (char c : t.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Drops control characters, takes the first MAX_NAME_CHARS of what is left, then trims white space
// at both ends. The limit counts characters, not bytes. Since trimming comes last, a name cut at a
// space ends up shorter than the limit. A name with nothing left becomes "Picture".
std::string name_of(std::string_view t) {
  // Kept characters, as byte ranges of the (valid) input, at most MAX_NAME_CHARS of them.
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  // Runs parallel to kept: cps[k] is the character at range kept[k], so that trimming need not
  // decode again.
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < t.size() && kept.size() < MAX_NAME_CHARS;) {
    std::uint32_t cp = 0;
    auto n = utf8::decode(t, i, cp);
    if (n == 0) {  // never for page or file text, which is valid UTF-8 already
      i += 1;
      continue;
    }
    // Leaves out 0 to 31 and 127 to 159, the two ranges of control characters.
    if (cp >= 32 && (cp < 127 || cp >= 160)) {
      kept.emplace_back(i, n);
      cps.push_back(cp);
    }
    i += n;
  }
  std::size_t first = 0, last = kept.size();
  while (first < last && is_white_space(cps[first])) ++first;
  while (last > first && is_white_space(cps[last - 1])) --last;
  if (first == last) return "Picture";
  std::string out;
  for (std::size_t k = first; k < last; ++k) out.append(t.substr(kept[k].first, kept[k].second));
  return out;
}

// The form put_picture gives its ids: a UUID without dashes, in lower case. It allows no slash or
// dot, so an id that passes names a file directly inside the folder.
bool picture_id(std::string_view t) {
  return t.size() == 32 &&
         std::ranges::all_of(t, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Joins the id into the path unchecked, so callers test it with picture_id first.
fs::path picture_file(const fs::path& config, std::string_view id) {
  return config / FOLDER / (std::string(id) + ".jpg");
}

// Returns a normalised copy, with colours in upper case and names cleaned, and callers must keep
// that copy rather than their input. It does not look at the disk; checked_and_kept adds that.
std::expected<Saved, std::string> checked(const Saved& saved) {
  if (auto* c = std::get_if<Color>(&saved)) {
    auto h = hex(c->color);
    if (!h) return Fail(std::string(NOT_A_COLOUR));
    return Color{*h};
  }
  if (auto* g = std::get_if<Gradient>(&saved)) {
    // Directions run from 0 to 3.
    if (g->dir >= 4) return Fail(std::string(NOT_A_DIRECTION));
    auto from = hex(g->from);
    if (!from) return Fail(std::string(NOT_A_COLOUR));
    auto to = hex(g->to);
    if (!to) return Fail(std::string(NOT_A_COLOUR));
    return Gradient{*from, *to, g->dir};
  }
  const auto& p = std::get<Picture>(saved);
  if (!picture_id(p.picture)) return Fail(std::string(NOT_KEPT_ID));
  std::string_view thumb = p.thumb;
  // The size limit counts the prefix as well.
  bool ok = thumb.starts_with(THUMB_PREFIX) && thumb.size() <= MAX_THUMB_BYTES;
  if (ok) {
    auto rest = thumb.substr(THUMB_PREFIX.size());
    // Splits the base64 text from its padding: "QUI=" has a body of 3 and one "=". The body must
    // not be empty, at most two "=" may follow, and one in the middle fails because the body
    // allows letters, digits, + and / alone.
    auto pad = rest.find_last_not_of('=');
    std::size_t body = pad == std::string_view::npos ? 0 : pad + 1;
    ok = body > 0 && rest.size() - body <= 2 && std::ranges::all_of(rest.substr(0, body), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
         });
  }
  if (!ok) return Fail(std::string(NOT_A_JPEG_THUMB));
  return Picture{p.picture, name_of(p.name), p.thumb};
}

std::expected<fs::path, std::string> home() {
  auto dir = folders::config_dir();
  if (!dir)
    return Fail(std::string("the configuration folder could not be found (neither HOME nor XDG_CONFIG_HOME is set)"));
  return *dir;
}

// Takes no lock itself, as put_picture calls it while holding WRITING. A missing file is simply an
// empty list; one that can be read but not understood is set aside.
std::vector<Saved> load_from(const fs::path& config) {
  auto text = read_text(config / FILE_NAME);
  if (!text) return {};
  // Text that is not UTF-8 is set aside like any unreadable file, so that the next save does not
  // silently replace what the user may still want.
  if (!utf8::valid(*text)) {
    set_aside(config, "the file is not UTF-8 text");
    return {};
  }
  auto doc = parse_refusing_duplicates(*text);
  // Brings a parse error and a wrong outer shape together, so that both are set aside in one
  // place.
  auto entries = doc ? store_entries(*doc) : std::expected<std::vector<json>, std::string>(Fail(doc.error()));
  if (!entries) {
    set_aside(config, entries.error());
    return {};
  }
  std::vector<Saved> out;
  for (const auto& value : *entries) {
    // Counts the entries accepted so far, so bad ones do not use up places.
    if (out.size() == MAX_KEPT) break;
    auto entry = from_json(value);
    // One bad entry is lost alone. Failing here would take the user's other backdrops with it.
    if (!entry) continue;
    auto ok = checked_and_kept(config, *entry);
    if (ok) out.push_back(std::move(*ok));
  }
  return out;
}

// All or nothing: the first bad item returns its error before anything on disk has changed. The
// list returned is the normalised one that was written, which may differ from the items passed in.
std::expected<std::vector<Saved>, std::string> save_to(const fs::path& config, const std::vector<json>& items) {
  if (items.size() > MAX_KEPT) return Fail("Yours holds " + std::to_string(MAX_KEPT) + " backdrops");
  // Held from the check of the picture files to the sweep, so that put_picture cannot change the
  // folder in between.
  std::lock_guard lock(WRITING);
  std::vector<Saved> list;
  for (const auto& item : items) {
    auto entry = from_json(item);
    if (!entry) return Fail(entry.error());
    auto ok = checked_and_kept(config, *entry);
    if (!ok) return Fail(ok.error());
    list.push_back(std::move(*ok));
  }
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) return Fail(ec.message());
  json doc{{"backdrops", json::array()}};
  for (const auto& s : list) doc["backdrops"].push_back(to_file_json(s));
  // Must come before the sweep. If the write fails, the old document is still in force and the
  // pictures it names are still there.
  if (auto written = atomic_file::write(config / FILE_NAME, doc.dump()); !written) return Fail(written.error());
  sweep(config, list);
  return list;
}

std::expected<std::string, std::string> get_picture(const fs::path& config, std::string_view id) {
  if (!picture_id(id)) return Fail(std::string(NOT_KEPT_ID));
  // Opened once, never through a link and never blocking on something that is not a file; what
  // is read is what was checked.
  UniqueFd fd(::open(picture_file(config, id).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    // A missing file, a link (ELOOP, because of O_NOFOLLOW) and a folder that is not one all mean
    // the same to the user: the picture is no longer kept.
    if (err == ENOENT || err == ELOOP || err == ENOTDIR) return Fail(std::string(GONE));
    return Fail(sys_error(err));
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that is read
  // below.
  if (::fstat(fd.get(), &st) != 0) return Fail(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return Fail(std::string(GONE));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_PICTURE_BYTES) return Fail(std::string(TOO_LARGE_TO_OPEN));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sys_error(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > MAX_PICTURE_BYTES) return Fail(std::string(TOO_LARGE_TO_OPEN));  // grew while read
  }
  return bytes;
}

// Stores the bytes and returns the new id. The caller then has to name that id in a save, or the
// next sweep deletes the file.
std::expected<std::string, std::string> put_picture(const fs::path& config, std::string_view bytes) {
  if (bytes.size() > MAX_PICTURE_BYTES) return Fail(std::string(TOO_LARGE_TO_KEEP));
  // FF D8 FF are the first bytes of a JPEG. Nothing beyond them is examined, so a damaged picture
  // with this start is still stored.
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8 || static_cast<unsigned char>(bytes[2]) != 0xFF)
    return Fail(std::string(CANNOT_KEEP));
  std::lock_guard lock(WRITING);
  // Sweeps before the new file exists. Afterwards it would delete that file too, since no saved
  // entry names it yet. Pictures stored earlier but never saved are cleared away here.
  sweep(config, load_from(config));
  std::error_code ec;
  fs::create_directories(config / FOLDER, ec);
  if (ec) return Fail(ec.message());
  auto id = uuid::v4();
  // The usual 36 characters lose their four dashes, leaving the 32 that picture_id asks for.
  std::erase(id, '-');
  const auto path = picture_file(config, id);
  // O_EXCL makes sure an existing picture is never overwritten, even if an id should come up
  // twice.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return Fail(sys_error(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write may take only part of the bytes, so the next one continues from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // Errors that appear only when data reaches the disk show up here, before the id is handed out.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    // A picture written in part is removed, so that a failure leaves no file behind under a valid
    // id.
    fd.reset();
    ::unlink(path.c_str());
    return Fail(sys_error(err));
  }
  // Closes the file before the folder is synced; that sync is what makes the new name itself last
  // through a power cut. Its failure is ignored, as the picture is already stored.
  fd.reset();
  (void)atomic_file::sync_folder(config / FOLDER);
  return id;
}

// Call it with WRITING held, as both callers do, and with the list that is in force. It deletes
// regular files named like a kept picture that the list does not mention; other files, links and
// folders stay.
void sweep(const fs::path& config, const std::vector<Saved>& list) {
  // std::less<> allows a lookup by string_view without building a string for each file.
  std::set<std::string, std::less<>> named;
  for (const auto& s : list)
    if (auto* p = std::get_if<Picture>(&s)) named.insert(p->picture);
  std::error_code ec;
  fs::directory_iterator it(config / FOLDER, ec);
  // No folder yet means that no picture was ever stored, so there is nothing to remove.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto name = it->path().filename().native();
    if (!utf8::valid(name) || !name.ends_with(".jpg")) continue;
    // Cuts off the four characters of ".jpg". The view points into name, which lives until the end
    // of this round.
    std::string_view id(name.data(), name.size() - 4);
    if (!picture_id(id) || named.contains(id)) continue;
    std::error_code sc;
    if (fs::is_regular_file(fs::symlink_status(it->path(), sc))) fs::remove(it->path(), sc);
  }
}

}  // namespace backdrops
