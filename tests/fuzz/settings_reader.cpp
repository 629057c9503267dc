// The settings readers: the file's text, and a JSON value as the settings window sends it. A
// document that reads must write and read back to the same settings.
#include "fuzz_support.hpp"
#include "settings/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  if (auto read = settings::read_text(input)) {
    auto written = settings::write_file_text(*read);
    fuzz::expect(written.has_value(), "read settings do not write");
    auto again = settings::read_text(*written);
    fuzz::expect(again.has_value(), "written settings do not read back");
    fuzz::expect(settings::write_file_text(*again) == written, "settings change on a second round trip");
  } else {
    fuzz::expect_utf8(read.error(), "the refusal is not UTF-8");
  }
  auto value = nlohmann::json::parse(input, nullptr, false);
  if (!value.is_discarded()) {
    auto read = settings::read_value(value);
    if (!read) fuzz::expect(!read.error().empty(), "an empty refusal");
  }
  return 0;
}
