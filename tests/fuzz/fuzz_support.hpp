// Shared by the fuzz targets: the input as text, and a check that ends the run with a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/utf8.hpp"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the reader under test: reported and turned into a crash for libFuzzer.
inline void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

inline void expect_utf8(std::string_view s, const char* what) { expect(utf8::valid(s), what); }

}  // namespace fuzz
