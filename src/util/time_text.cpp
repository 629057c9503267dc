/*
 * Writes system-clock moments as local text and reads the 19-character form back. The writers
 * build on each other, from any format to whole seconds to milliseconds. The parser checks the
 * shape by position, leaves the calendar to mktime, and accepts only a result that reads back as
 * the same fields.
 */
#include "util/time_text.hpp"

#include <cstdio>
#include <ctime>
#include <set>

namespace time_text {

std::string local_format(Clock::time_point when, const char* format) {
  std::time_t t = Clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime gives 0 when the text does not fit the buffer, so such a text comes out empty.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string local_seconds(Clock::time_point when) { return local_format(when, "%Y-%m-%d %H:%M:%S"); }

std::string local_millis(Clock::time_point when) {
  auto since = when.time_since_epoch();
  // Floor goes towards the past, so the rest is 0 to 999 even before 1970: -0.25 s becomes second
  // -1 and ".750".
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", static_cast<int>(ms));
  return local_seconds(Clock::time_point(secs)) + tail;
}

std::optional<Clock::time_point> parse_local_unique(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    char c = text[i];
    bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep) {
      char want = (i == 4 || i == 7) ? '-' : (i == 10 ? ' ' : ':');
      if (c != want) return std::nullopt;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = 0; i < len; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  std::tm want{};
  want.tm_year = num(0, 4) - 1900;
  want.tm_mon = num(5, 2) - 1;
  want.tm_mday = num(8, 2);
  want.tm_hour = num(11, 2);
  want.tm_min = num(14, 2);
  want.tm_sec = num(17, 2);
  // Try the moment as standard and as daylight time; keep those that read back the same.
  std::set<std::time_t> moments;
  // A repeated hour gives two moments and a skipped one gives none. Month 13 is carried into the
  // next year by mktime, so it fails the read-back too. The set merges guesses that agree.
  for (int dst : {0, 1}) {
    std::tm tm = want;
    tm.tm_isdst = dst;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    if (back.tm_year == want.tm_year && back.tm_mon == want.tm_mon && back.tm_mday == want.tm_mday &&
        back.tm_hour == want.tm_hour && back.tm_min == want.tm_min && back.tm_sec == want.tm_sec) {
      moments.insert(t);
    }
  }
  if (moments.size() != 1) return std::nullopt;
  return Clock::from_time_t(*moments.begin());
}

}  // namespace time_text
