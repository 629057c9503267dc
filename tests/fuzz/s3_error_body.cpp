// The start of a storage server's error answer, shown in a failed upload's message.
#include "fuzz_support.hpp"
#include "upload/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto start = upload::body_start(fuzz::text(data, size));
  fuzz::expect_utf8(start, "the body's start is not UTF-8");
  fuzz::expect(start.size() <= 4 * 300, "the body's start is longer than 300 characters");
  auto shown = upload::UploadError::failed(403, start).display();
  fuzz::expect(nlohmann::json::accept(nlohmann::json(shown).dump()), "the message does not write as JSON");
  return 0;
}
