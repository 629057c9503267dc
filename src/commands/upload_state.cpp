/*
 * Keeps the counters, slots and bounded lists behind uploads, and builds object keys, log lines
 * and page JSON. The put_status, hold and release helpers do no locking, so their callers lock the
 * owning value first; PublishedCaptures locks its own map.
 */
#include "commands/upload_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "editor/editor.hpp"
#include "util/registry.hpp"
#include "util/uuid.hpp"

namespace commands {

namespace {
// An absent text becomes an explicit null, so the key is present in the page's object either way.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const UploadOutcome& outcome) {
  nlohmann::ordered_json j;
  j["url"] = text_or_null(outcome.url);
  j["copied"] = outcome.copied;
  return j;
}

nlohmann::ordered_json to_json(const UploadStatusView& view) {
  nlohmann::ordered_json j;
  j["capture_id"] = view.capture_id;
  j["state"] = view.state;
  j["url"] = text_or_null(view.url);
  j["copied"] = view.copied;
  j["error"] = text_or_null(view.error);
  return j;
}

// An editor upload counts in both counters. The flag is kept so that the destructor lowers exactly
// those raised here.
UploadGuard::UploadGuard(bool from_editor) : from_editor_(from_editor) {
  registry::get<UploadsInFlight>().all.fetch_add(1);
  if (from_editor_) editor::states().uploads.fetch_add(1);
}

UploadGuard::~UploadGuard() {
  registry::get<UploadsInFlight>().all.fetch_sub(1);
  if (from_editor_) editor::states().uploads.fetch_sub(1);
}

std::shared_ptr<PublishedSlot> PublishedCaptures::slot(std::uint64_t capture_id) {
  std::lock_guard lock(mutex);
  // Inserts an empty pointer for a new id, filled below. The shared pointer lets the caller lock
  // the slot after the map lock is gone.
  auto& s = slots[capture_id];
  if (!s) s = std::make_shared<PublishedSlot>();
  return s;
}

std::shared_ptr<PublishedSlot> PublishedCaptures::find(std::uint64_t capture_id) {
  std::lock_guard lock(mutex);
  auto it = slots.find(capture_id);
  return it == slots.end() ? nullptr : it->second;
}

void put_status(std::deque<UploadStatusView>& views, UploadStatusView view) {
  // With 16 views, an update of a listed capture goes to 15 and back to 16; a new capture makes 17
  // and the front one is dropped.
  std::erase_if(views, [&](const UploadStatusView& v) { return v.capture_id == view.capture_id; });
  views.push_back(std::move(view));
  while (views.size() > MOST_STATUSES) views.pop_front();
}

void hold(std::vector<std::uint64_t>& ids, std::uint64_t id) {
  std::erase(ids, id);
  ids.push_back(id);
  // One removal is enough, as a call adds at most one id.
  if (ids.size() > MOST_HELD) ids.erase(ids.begin());
}

bool release(std::vector<std::uint64_t>& ids, std::uint64_t id) { return std::erase(ids, id) > 0; }

void manage_upload_state() {
  registry::manage<UploadsInFlight>();
  registry::manage<PublishedCaptures>();
  registry::manage<UploadStatuses>();
  registry::manage<EditorLink>();
  registry::manage<HeldUploads>();
}

std::string object_key(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // localtime_r fills a local buffer, which suits uploads on several threads. tm_year 125 and
  // tm_mon 2 give "2025/03/".
  std::tm local{};
  localtime_r(&t, &local);
  auto id = uuid::v4();
  std::erase(id, '-');
  return fmt::format("{:04}/{:02}/{}.png", local.tm_year + 1900, local.tm_mon + 1, id);
}

std::string upload_log_line(std::string_view phrase, const upload::UploadResult& result) {
  std::string_view key = result.key;
  // A key without a slash is used whole. The size below is rounded down, so 2047 bytes show as 1
  // KB.
  if (auto slash = key.rfind('/'); slash != std::string_view::npos) key.remove_prefix(slash + 1);
  const auto name = fmt::format("{}…", key.substr(0, 6));
  return fmt::format("{} {} ({} KB), {}", phrase, name, result.bytes / 1024,
                     result.link ? "with a link" : "no link configured");
}

}  // namespace commands
