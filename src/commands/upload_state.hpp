// The bookkeeping of picture uploads: the uploads in flight, one stored upload per capture, the
// statuses of automatic uploads for the card, the editor's last link and the captures whose
// automatic upload waits for the editor's Save. Each is one shared value in the registry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upload/client.hpp"

namespace commands {

// What a page receives after an upload.
struct UploadOutcome {
  std::optional<std::string> url;
  bool copied = false;
};
nlohmann::ordered_json to_json(const UploadOutcome& outcome);

// The status of one capture's automatic upload.
struct UploadStatusView {
  std::uint64_t capture_id = 0;
  std::string state;  // "uploading", "uploaded" or "failed"
  std::optional<std::string> url;
  bool copied = false;
  std::optional<std::string> error;
  bool operator==(const UploadStatusView&) const = default;
};
nlohmann::ordered_json to_json(const UploadStatusView& view);

// Uploads running: all of them, and those the editor started (the editor's own counter, which
// keeps the editor window open while it is not zero).
struct UploadsInFlight {
  std::atomic<std::uint64_t> all{0};
};

// Counts an upload for as long as it lives.
class UploadGuard {
 public:
  explicit UploadGuard(bool from_editor);
  ~UploadGuard();
  UploadGuard(const UploadGuard&) = delete;
  UploadGuard& operator=(const UploadGuard&) = delete;

 private:
  bool from_editor_;
};

// One slot per capture id, created by the first upload request and kept for the process's life;
// its lock is held across the capture's whole upload.
struct PublishedSlot {
  std::mutex mutex;
  std::optional<upload::UploadResult> result;
};
struct PublishedCaptures {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<PublishedSlot>> slots;
  // The slot of a capture, made when missing (the map lock is released on return).
  std::shared_ptr<PublishedSlot> slot(std::uint64_t capture_id);
  // The slot of a capture, or none.
  std::shared_ptr<PublishedSlot> find(std::uint64_t capture_id);
};

inline constexpr std::size_t MOST_STATUSES = 16;
struct UploadStatuses {
  std::mutex mutex;
  std::deque<UploadStatusView> views;  // oldest first, one per capture
};
// Replaces the capture's status and puts it at the back; the oldest go beyond 16.
void put_status(std::deque<UploadStatusView>& views, UploadStatusView view);

struct EditorLink {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::string>> link;
};

inline constexpr std::size_t MOST_HELD = 32;
struct HeldUploads {
  std::mutex mutex;
  std::vector<std::uint64_t> ids;  // oldest first, each once
};
// Puts the id at the end (once); the oldest goes beyond 32.
void hold(std::vector<std::uint64_t>& ids, std::uint64_t id);
// Removes the id; true when it was there.
bool release(std::vector<std::uint64_t>& ids, std::uint64_t id);

// Registers the values above (start-up).
void manage_upload_state();

// "YYYY/MM/<32 hex digits>.png", the date in local time.
std::string object_key(std::chrono::system_clock::time_point now);

// "{phrase} {first six of the key's last segment}… ({KB} KB), with a link|no link configured".
std::string upload_log_line(std::string_view phrase, const upload::UploadResult& result);

}  // namespace commands
