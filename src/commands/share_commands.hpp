// Sharing the card's picture: the command answers with a share number once the menu is open,
// and the event "share-ended" tells the window that asked when that share has ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "commands/dispatch.hpp"

namespace commands {

// Share numbers, from 1; shared by every window that shares.
inline std::atomic<std::uint64_t> SHARES{0};
// Menus put on screen since launch (only logged).
inline std::atomic<std::uint64_t> SHARES_OPENED{0};

namespace share_cmd {
Outcome share_capture(const Call& call);
}

}  // namespace commands
