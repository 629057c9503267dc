// Uploading pictures: the commands with which the card, the editor and the history window upload
// a picture and copy its link, the operations every picture upload passes through, and the
// automatic uploads after a capture and after the editor's Save.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "capture/frame.hpp"
#include "capture/preview.hpp"
#include "commands/dispatch.hpp"
#include "commands/upload_state.hpp"
#include "settings/storage_config.hpp"
#include "upload/client.hpp"

namespace commands {

inline constexpr std::string_view NOT_CONFIGURED_TEXT = "no storage configured. Add a bucket in Settings";

// The storage group in use and its secret, read as one saved pair under the settings lock.
std::expected<std::pair<settings::StorageConfig, std::string>, std::string> storage_credentials();
// The same checks without the lock and without answering the pair.
bool can_upload();

// Encodes the picture as PNG and stores it under a new key with one PUT.
std::expected<upload::UploadResult, std::string> upload_counted(const settings::StorageConfig& group,
                                                                const std::string& secret, const capture::Frame& frame);

// One upload per capture: a second request waits for the first and reuses its link.
std::expected<UploadOutcome, std::string> upload_record_blocking(const preview::CaptureRecord& record, bool automatic);

// Puts the result's link on the clipboard.
UploadOutcome finish_upload(const upload::UploadResult& result);
// The same, except that an automatic upload of a capture that is no longer current leaves the
// clipboard alone.
UploadOutcome finish_upload_of(const upload::UploadResult& result, std::uint64_t capture_id, bool automatic);

// Stores the capture's status and tells the card.
void set_upload_status(UploadStatusView view);

void hold_upload(std::uint64_t capture_id);
bool release_held_upload(std::uint64_t capture_id);

// Marks the capture as uploading and uploads it on a thread of its own; returns at once.
void start_auto_upload(preview::Record record);
// Shows a failed automatic upload: the card's status, the card opened again, or a notice.
void surface_auto_upload_failure(std::uint64_t capture_id, const std::string& error);
// Uploads an edited picture saved at `path` on a thread of its own; its link goes to the
// clipboard only when nothing was copied since `generation`.
void start_edited_auto_upload(capture::Frame frame, std::filesystem::path path, std::uint64_t generation);

namespace upload_cmd {
Outcome upload_capture(const Call& call);
Outcome storage_ready(const Call& call);
Outcome editor_upload(const Call& call);
Outcome history_upload(const Call& call);
Outcome upload_status(const Call& call);
Outcome copy_link(const Call& call);
Outcome editor_copy_link(const Call& call);
}  // namespace upload_cmd

}  // namespace commands
