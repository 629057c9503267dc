// The choice between copying a part of a recording and encoding it anew, made on the sample
// tables: a part is copied when it starts on a key frame (or at the first picture) and, for a
// video whose pictures are stored out of presentation order, keeps the last picture.
#pragma once

#include <string>
#include <variant>

#include "video/sample_table.hpp"

namespace video {

struct Copy {
  double from = 0;  // the key frame the copy starts at, or S when the part begins at the first picture
};
struct Encode {};
using Plan = std::variant<Copy, Encode>;

struct Decision {
  Plan plan;
  double key_s = 0;  // the key frame at or before S (0 when it could not be found)
  bool hevc = false;
};

inline constexpr double ON_KEY_FRAME_S = 1.0 / 120;
inline constexpr double TIME_TOLERANCE_S = 1e-4;

Decision decide(const MovieTable& movie, double start_s, double end_s);

// The log form: "Encode", or "Copy { from: 3.5 }".
std::string describe(const Plan& plan);

}  // namespace video
