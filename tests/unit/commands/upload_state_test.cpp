/*
 * Tests the functions that keep upload lists short and build upload texts. The lists belong to the
 * caller: put_status, hold and release change a container passed to them, so the tests fill local
 * ones and look at order and size. The name tests compare object keys and log lines with expected
 * text.
 */
#include "commands/upload_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>

namespace {

using commands::UploadStatusView;

UploadStatusView uploading(std::uint64_t id) { return {id, "uploading", std::nullopt, false, std::nullopt}; }

std::vector<std::uint64_t> ids_of(const std::deque<UploadStatusView>& views) {
  std::vector<std::uint64_t> ids;
  for (const auto& v : views) ids.push_back(v.capture_id);
  return ids;
}

TEST(UploadStatuses, KeepOnePerCaptureNewestLastAndAtMostSixteen) {
  std::deque<UploadStatusView> views;
  for (std::uint64_t id = 1; id <= 16; ++id) commands::put_status(views, uploading(id));
  // Capture 3 is already listed, so its entry is replaced and moves to the back: the size stays 16
  // and 1 is still the oldest.
  commands::put_status(views, {3, "uploaded", "https://l/x.png", true, std::nullopt});
  EXPECT_EQ(views.size(), 16u);
  EXPECT_EQ(views.back().state, "uploaded");
  EXPECT_EQ(ids_of(views).front(), 1u);

  commands::put_status(views, uploading(17));  // the seventeenth capture drops the oldest
  ASSERT_EQ(views.size(), 16u);
  EXPECT_EQ(views.front().capture_id, 2u);
  EXPECT_EQ(views.back().capture_id, 17u);
  const auto ids = ids_of(views);
  // Capture 3 survives the drop with a single entry, since the update removed its old place.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 3u), 1);
}

TEST(HeldUploads, HoldOnceAtTheEndAndDropTheOldestBeyondThirtyTwo) {
  std::vector<std::uint64_t> ids;
  commands::hold(ids, 5);
  commands::hold(ids, 6);
  // Holding 5 again moves it behind 6 instead of adding a second 5.
  commands::hold(ids, 5);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{6, 5}));
  EXPECT_TRUE(commands::release(ids, 5));
  EXPECT_FALSE(commands::release(ids, 5));  // a second Save finds nothing held

  ids.clear();
  // With 33 ids the first one is pushed out: 1 can no longer be released, but 2 can.
  for (std::uint64_t id = 1; id <= 33; ++id) commands::hold(ids, id);
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_FALSE(commands::release(ids, 1));
  EXPECT_TRUE(commands::release(ids, 2));
}

TEST(UploadNames, ObjectKeysAreTheLocalMonthThenANewHexName) {
  // The same instant goes to object_key and to the expected month, so a month that ends during the
  // test can't make them differ.
  const auto now = std::chrono::system_clock::now();
  const auto key = commands::object_key(now);
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char month[16];
  std::strftime(month, sizeof month, "%Y/%m/", &local);
  EXPECT_TRUE(key.starts_with(month)) << key;
  EXPECT_TRUE(std::regex_match(key, std::regex(R"(\d{4}/\d{2}/[0-9a-f]{32}\.png)"))) << key;
  // The same time gives another key, so the hex name can't come from the clock value alone.
  EXPECT_NE(commands::object_key(now), key);
}

TEST(UploadNames, TheLogLineNamesThePictureByItsFirstSixDigits) {
  struct Case {
    upload::UploadResult result;
    std::string line;
  };
  // Sizes are whole kilobytes rounded down: 1023 bytes show as 0 KB and 5121 as 5 KB. The key
  // "abc" has no folder and fewer than six characters, and is shown whole.
  const Case cases[] = {
      {{"2026/12/abcdef0123456789abcdef0123456789.png", "https://l/x.png", 1023},
       "uploaded abcdef… (0 KB), with a link"},
      {{"2026/12/0123456789abcdef0123456789abcdef.png", std::nullopt, 5 * 1024 + 1},
       "uploaded 012345… (5 KB), no link configured"},
      {{"abc", std::nullopt, 0}, "uploaded abc… (0 KB), no link configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::upload_log_line("uploaded", c.result), c.line);
}

}  // namespace
