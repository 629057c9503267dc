// What the history window learns about each capture on demand: a picture's dimensions from its
// header, a recording's length from its movie header. Kept in a process-wide cache keyed by
// path and valid while the file's stamp is unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/listing.hpp"

namespace history {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> duration;  // whole seconds, recordings only
  bool operator==(const Size&) const = default;
};
nlohmann::ordered_json to_json(const Size& size);

// Shared state: path → (stamp when read, size). Failed reads are kept too (0 × 0).
struct Sizes {
  std::mutex mutex;
  std::map<std::string, std::pair<Stamp, Size>> known;

  // The cached size while the stamp is unchanged; 0 × 0 at once for a file not on the disk.
  std::optional<Size> lookup(const Listed& capture);
  // The cached size, else read from the file and stored.
  Size read(const Listed& capture);
  // Keeps only the given paths.
  void prune(const std::set<std::string>& paths);
};

// Reads a capture's size from its file; never fails (0 × 0, no duration).
Size read_size(const Listed& capture);

// The sizes of the listed captures whose paths are asked for (others are left out).
std::map<std::string, Size> sizes_of(Sizes& sizes, const std::vector<Listed>& listed,
                                     const std::vector<std::string>& paths);

}  // namespace history
