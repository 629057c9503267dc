/*
 * Keeps the player window, the file it shows and the right to stream that file in step. open
 * checks a recording, enters it in Served and Playing, then either sends it to the existing window
 * or makes a new one. stream_url gives a path a token, and stream_route later answers a request
 * only when token, path and Served agree. When the window is destroyed, Playing and the tokens are
 * cleared while Served keeps its paths. install must run first, since the other steps fetch this
 * state from the registry.
 */
#include "player/player.hpp"

#include "diag/diag.hpp"
#include "library/paths.hpp"
#include "platform/window_look.hpp"
#include "shell/activation.hpp"
#include "shell/screens.hpp"
#include "util/registry.hpp"
#include "video/folder_words.hpp"
#include "video/working.hpp"
#include "webshell/lane.hpp"
#include "webshell/windows.hpp"

namespace player {
namespace fs = std::filesystem;
namespace windows = webshell::windows;

namespace {
// The pages' own origin: the only one a stream answer names for cross-origin reading.
constexpr std::string_view PAGE_ORIGIN = "kinbolt://localhost";

// Turns a lane request into an answer from the stream rules. For "/recording/T/%2Fv%2Fa.mp4" the
// token is "T" and the URL path "/%2Fv%2Fa.mp4", which named_by decodes to "/v/a.mp4".
webshell::lane::RouteAnswer stream_route(const webshell::lane::RouteRequest& request) {
  webshell::lane::RouteAnswer out;
  std::string_view rest = request.path;
  // remove_prefix beyond the end is undefined, so the length is capped for a path shorter than the
  // prefix.
  rest.remove_prefix(std::min(rest.size(), STREAM_PREFIX.size()));
  auto slash = rest.find('/');
  std::string_view token = rest.substr(0, slash);
  std::string_view url_path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  std::string path = named_by(url_path);
  auto given = registry::get<Tokens>().path_of(token);
  // A token opens just the file it was issued for: the path in the URL must equal the token's
  // path, and must also have been opened in the player.
  bool allowed = given && *given == path && registry::get<Served>().has(path);

  auto header = [&](const char* name) -> std::optional<std::string_view> {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  Answer a = answer(path, allowed, usable_range(header("range")), request.method == "HEAD");
  // A refused request gets no such header, even from the pages' own origin.
  if (allowed && header("origin") == PAGE_ORIGIN) {
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
  }
  out.status = a.status;
  out.content_type = "text/plain";
  for (auto& [k, v] : a.headers) {
    if (k == "Content-Type") {
      out.content_type = v;
    } else if (k != "Content-Length") {  // the lane measures the body it sends
      out.headers[k] = v;
    }
  }
  // The descriptor passes to the lane's answer here; release keeps `a` from closing it on return.
  if (a.file.valid() && a.length > 0) {
    out.fd = a.file.release();
    out.offset = static_cast<off_t>(a.offset);
    out.length = static_cast<std::size_t>(a.length);
  } else if (request.method == "HEAD" && a.status == 200) {
    // The lane keeps a HEAD answer's length from its body: give it the file to measure.
    if (auto length = a.header("Content-Length")) out.headers["Content-Length"] = *length;
  }
  return out;
}

// From here on, stream addresses given to the old page are refused, because their tokens no longer
// name a path.
void window_destroyed() {
  registry::get<Playing>().set(std::nullopt);
  registry::get<Tokens>().forget_all();
  windows::settle_activation();
}
}  // namespace

// The path and name are made valid UTF-8 because they go into JSON. The same converted path is
// what open enters in Served and gives a token, so it can match the text named_by decodes from a
// URL.
PlayerFile describe(const fs::path& path) {
  PlayerFile f;
  f.path = diag::lossy_utf8(path.string());
  f.name = diag::lossy_utf8(path.filename().string());
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  f.bytes = ec ? 0 : size;
  f.folder = folder_words(path);
  return f;
}

nlohmann::ordered_json to_json(const PlayerFile& file, std::string_view src) {
  nlohmann::ordered_json j;
  j["path"] = file.path;
  j["name"] = file.name;
  j["bytes"] = file.bytes;
  j["folder"] = file.folder;
  j["src"] = std::string(src);
  return j;
}

void Served::add(std::string path) {
  std::lock_guard lock(mutex);
  paths.insert(std::move(path));
}

bool Served::has(std::string_view path) {
  std::lock_guard lock(mutex);
  return paths.contains(path);
}

// Returns a copy, so callers work with the path after the lock is released.
std::optional<fs::path> Playing::get() {
  std::lock_guard lock(mutex);
  return path;
}

void Playing::set(std::optional<fs::path> p) {
  std::lock_guard lock(mutex);
  path = std::move(p);
}

void install() {
  registry::manage<Served>();
  registry::manage<Playing>();
  registry::manage<Tokens>();
  // The route comes after the three managed objects because stream_route reads Tokens and Served.
  webshell::lane::add_route(std::string(STREAM_PREFIX), stream_route);
  windows::on_destroyed([](std::string_view label) {
    if (label == WINDOW_LABEL) window_destroyed();
  });
}

std::string stream_url(std::string_view path) {
  auto origin = webshell::lane::origin();
  // Without an origin there is no address to give, so no token is issued either.
  if (origin.empty()) return "";
  return origin + stream_path(registry::get<Tokens>().issue(path), path);
}

std::expected<void, std::string> open(const fs::path& path) {
  if (history::kind_of(path) != history::Kind::Video) return std::unexpected("that file is not a recording");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::unexpected("that recording is no longer there");
  PlayerFile file = describe(path);
  // Served is filled before the page hears of the file, so its first stream request is not
  // refused.
  registry::get<Served>().add(file.path);
  registry::get<Playing>().set(path);

  if (windows::exists(WINDOW_LABEL)) {
    activation::request(activation::Policy::Regular);
    (void)windows::set_title(WINDOW_LABEL, file.name);
    // The round trip through text turns the ordered JSON into the plain kind. The message carries
    // a new token; those issued earlier stay valid until the window is destroyed.
    windows::emit_to(WINDOW_LABEL, "player-load", nlohmann::json::parse(to_json(file, stream_url(file.path)).dump()));
    if (auto shown = windows::show(WINDOW_LABEL); !shown) return shown;
    (void)windows::focus(WINDOW_LABEL);
    return {};
  }
  activation::request(activation::Policy::Regular);
  windows::Options options;
  options.title = file.name;
  options.width = WIDTH_PT;
  options.height = HEIGHT_PT;
  // Hidden at first, so that the centring below happens before the window is seen.
  options.visibility = windows::Visibility::Hidden;
  options.autoplay = true;
  options.min_width = MIN_WIDTH_PT;
  options.min_height = MIN_HEIGHT_PT;
  if (auto opened = windows::open(WINDOW_LABEL, "player.html", options); !opened) return opened;
  // Without a native window the player merely stays uncentred; that is not reported as a failure.
  if (auto native = platform::native_window(WINDOW_LABEL)) {
    screens::centre_at_pointer(*native, WIDTH_PT, HEIGHT_PT);
  }
  return {};
}

std::optional<PlayerFile> player_file() {
  auto playing = registry::get<Playing>().get();
  if (!playing) return std::nullopt;
  return describe(*playing);
}

bool showing(const fs::path& path) {
  auto playing = registry::get<Playing>().get();
  if (!playing) return false;
  return video::identity(*playing) == video::identity(path);
}

bool there() {
  auto playing = registry::get<Playing>().get();
  std::error_code ec;
  // The error_code overload makes a failed lookup count as "not there" instead of throwing.
  return playing && fs::is_regular_file(*playing, ec);
}

void after_saved(const fs::path& path, const std::function<void()>& opened) {
  if (auto shown = open(path); !shown) {
    diag::log("the player did not open: " + shown.error());
    return;
  }
  if (opened) opened();
}

}  // namespace player
