// Sharing a picture from the card or the editor: the command answers with a share number once the
// menu is open, and the event "share-ended" tells the window that asked when that share has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/share.hpp"
#include "commands/dispatch.hpp"

namespace commands {

// Share numbers, from 1; shared by every window that shares.
inline std::atomic<std::uint64_t> SHARES{0};
// Menus put on screen since launch (only logged).
inline std::atomic<std::uint64_t> SHARES_OPENED{0};

// The flow both share commands run once their request is checked: takes the share number, makes
// the file on the blocking pool, opens the menu on the main thread over the caller's window and
// answers with the number. `source` ("card" or "editor") is for the log; `capture_id` goes into
// the end event.
Outcome share_file(const Call& call, std::string_view source, std::uint64_t capture_id,
                   const std::optional<share::Anchor>& anchor,
                   std::function<std::expected<std::filesystem::path, std::string>()> make_file);

// The anchor an `x-share-at` header gives: printable ASCII (tabs allowed) that parses as an
// anchor; anything else is no anchor.
std::optional<share::Anchor> header_anchor(const std::optional<std::string>& value);

namespace share_cmd {
Outcome share_capture(const Call& call);
Outcome editor_share(const Call& call);
}  // namespace share_cmd

}  // namespace commands
