// Room for a large pixel buffer, faulted in as huge pages where the system allows: a 1920x1080
// picture is 2000 small pages, and a page fault is expensive on virtual machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace huge_pages {

// An empty vector whose capacity holds `size` bytes, its whole 2 MiB pages advised as huge.
std::vector<std::uint8_t> reserved(std::size_t size);

}  // namespace huge_pages
