// welcome.json as the guide reads it: what reads must write back to the same state.
#include "fuzz_support.hpp"
#include "shell/welcome.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stored = welcome::parse(fuzz::text(data, size));
  if (stored) fuzz::expect(welcome::parse(welcome::to_text(*stored)) == stored, "welcome state does not read back");
  return 0;
}
