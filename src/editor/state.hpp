// The editor's shared state: which capture its page has loaded, which one is offered to it,
// whether the page holds unsaved marks or asks its takeover question, and whether the window is
// on its way out with a picture waiting to open after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/preview.hpp"

namespace editor {

inline constexpr std::string_view LABEL = "editor";

// Where the picture being opened came from.
struct Source {
  enum class Kind { Capture, History, Paste, File };
  Kind kind = Kind::Capture;
  std::string file;  // the file's display name, for File
};
// "capture", "history", "paste" or {"file": name}.
nlohmann::ordered_json to_json(const Source& source);
// The name in log lines: capture, history, paste or file.
std::string_view log_name(const Source& source);

// A capture record held for the editor, the lock taken for each single step.
class Held {
 public:
  void pin(preview::Record record);
  void clear();
  preview::Record current() const;
  preview::Record matching(std::uint64_t id) const;

 private:
  mutable std::mutex mutex_;
  preview::Record record_;
};

// The picture of a capture still being delivered, handed to a window made ahead for it so that
// its page fetches it meanwhile; each hand-over has its own token.
class Ahead {
 public:
  std::uint64_t hand(std::shared_ptr<const capture::Frame> picture);
  void clear();
  struct Waiting {
    std::uint64_t token = 0;
    std::shared_ptr<const capture::Frame> picture;
  };
  std::optional<Waiting> waiting() const;
  // The picture handed with that token, still waiting, or none.
  std::shared_ptr<const capture::Frame> matching(std::uint64_t token) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_token_ = 0;
  std::optional<Waiting> waiting_;
};

struct States {
  Held capture;  // the capture the page has loaded
  Held asked;    // the capture offered to a page with unsaved marks
  std::atomic<bool> dirty{false};
  std::atomic<bool> asking{false};
  std::atomic<std::uint64_t> showing{0};
  std::mutex pending_mutex;
  std::optional<Source> pending;  // a picture that arrived while the window was closing
  std::atomic<bool> closing{false};
  std::atomic<bool> close_approved{false};
  // The window was made ahead of the capture that will open in it: hidden, its page waiting.
  std::atomic<bool> prepared{false};
  Ahead ahead;
  // Uploads started from the editor that are still running (raised by the upload service).
  std::atomic<std::uint64_t> uploads{0};
};

// Registers the state once (start-up; tests call it too).
void manage_state();
States& states();

}  // namespace editor
