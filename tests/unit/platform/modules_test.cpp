// The run-time modules, opened from the build as the application opens them.
#include "platform/modules.hpp"

#include <gtest/gtest.h>

#include "platform/ffmpeg/module.hpp"
#include "platform/tesseract/module.hpp"

namespace {

TEST(Modules, EachModuleOpensAndAnswersItsTable) {
  // Both modules go through the same untyped open, so a file that does not load or an entry that
  // is not exported is reported with the module's file name.
  for (auto [file, entry] : {std::pair{platform::ffmpeg::MEDIA_MODULE_FILE, platform::ffmpeg::MEDIA_MODULE_ENTRY},
                             std::pair{ocr::tesseract::OCR_MODULE_FILE, ocr::tesseract::OCR_MODULE_ENTRY}}) {
    auto table = platform::modules::open(file, entry);
    ASSERT_TRUE(table.has_value()) << file << ": " << table.error();
    EXPECT_NE(*table, nullptr) << file;
  }
  // The typed way to the media module. Two of its function slots are checked, since a table can be
  // found and still hold a null slot that would only show when called.
  auto media = platform::ffmpeg::media_module();
  ASSERT_TRUE(media.has_value()) << media.error();
  EXPECT_NE((*media)->open_frame_reader, nullptr);
  EXPECT_NE((*media)->free_picture, nullptr);
}

TEST(Modules, AMissingModuleOrEntryIsAnErrorNotACrash) {
  auto missing = platform::modules::open("kinbolt-no-such-module.so", "entry");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("kinbolt-no-such-module.so was not found"), std::string::npos) << missing.error();

  // The file is the real media module this time, so the failure has to come from looking up the
  // entry, and the message must name the entry asked for.
  auto no_entry = platform::modules::open(platform::ffmpeg::MEDIA_MODULE_FILE, "kinbolt_no_such_entry");
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_NE(no_entry.error().find("has no kinbolt_no_such_entry"), std::string::npos) << no_entry.error();
}

}  // namespace
