// The words that name the folder of a saved file on the player's "Saved to" line.
#pragma once

#include <filesystem>
#include <string>

namespace player {

// The last two names of the file's folder joined with " › "; empty for a file in the root or a
// bare file name. A file in /home/ann/Pictures/Kinbolt gives "Pictures › Kinbolt".
std::string folder_words(const std::filesystem::path& path);

}  // namespace player
