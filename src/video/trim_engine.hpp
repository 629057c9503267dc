// Writes the part [S, E] of a recording into a new MP4 work file: by copying the compressed
// samples when the part starts on a key frame (and, for reordered pictures, keeps the last
// one), else by decoding and encoding it anew with the picture shown at S placed at S.
#pragma once

#include <filesystem>
#include <optional>

#include "record/clip.hpp"

namespace video::trim_engine {

// The caller guarantees 0 ≤ S, S + 0.49 ≤ E and E ≤ the video's length. Raises the job's
// progress, stops on its cancel flag. The work file may remain after a failure.
std::optional<record::clip::WorkError> trim(const std::filesystem::path& source, const std::filesystem::path& work_file,
                                            record::clip::Work& job, double start_s, double end_s);

// The way a part would be made, for the log and for tests: "Encode" or "Copy { from: … }".
enum class Way { Copy, Encode };
std::optional<record::clip::WorkError> trim_by(Way way, const std::filesystem::path& source,
                                               const std::filesystem::path& work_file, record::clip::Work& job,
                                               double start_s, double end_s, double key_s);

}  // namespace video::trim_engine
