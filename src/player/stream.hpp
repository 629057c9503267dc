// How recordings reach the player page's video element: the web view's media player fetches
// them over HTTP from the loopback lane, under "/recording/{token}/{path as one URI component}".
// A token is handed out with each file the player page is given, and names that one file; the
// answer follows HTTP byte ranges and is sent from the file itself, never gathered in memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.hpp"

namespace player {

inline constexpr std::string_view STREAM_PREFIX = "/recording/";

// The file path a URL path names: the URL path without its leading "/", percent-decoded, with
// invalid UTF-8 replaced. A path of one character or none names nothing ("").
std::string named_by(std::string_view url_path);

// The `Range` value a request may use: present and made only of visible ASCII and tabs.
std::optional<std::string_view> usable_range(std::optional<std::string_view> header);

// The first byte range a `Range` value asks for in a file of `size` bytes (none: "bytes=0-"),
// with both ends inside the file; none when the request is refused with 416.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
std::optional<ByteRange> byte_range(std::optional<std::string_view> value, std::uint64_t size);

// A complete answer: status, headers in order, and the body as a span of an open file.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  UniqueFd file;  // the body's file, when the body is not empty
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<std::string> header(std::string_view name) const;
};

// A refusal: the status, no headers, no body.
Answer refused(int status);

// The answer for a file: 403 when not allowed; 404 when it cannot be opened (links are not
// followed) or measured; HEAD gives 200 with the length; a range gives 206 up to the end of
// that range, or 416 with "bytes */{size}". Content-Type "video/quicktime" for .mov, else
// "video/mp4".
Answer answer(std::string_view path, bool allowed, std::optional<std::string_view> range, bool head);

// The stream tokens the player page was given, each naming one file; all die when the player
// window goes.
class Streams {
 public:
  // A new unguessable token for the path.
  std::string issue(std::string_view path);
  // The path a token names.
  std::optional<std::string> path_of(std::string_view token) const;
  void forget_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> paths_;
};

// The URL path of a file under a token: "/recording/{token}/{path, every reserved byte encoded}".
std::string stream_path(std::string_view token, std::string_view path);

}  // namespace player
