/*
 * Turns pictures into PNG objects in the configured storage and hands their links back to the
 * pages, the clipboard and the history. Each route takes an UploadGuard, reads the credentials as
 * one pair, passes through upload_counted and lets finish_upload decide what the page hears about
 * the copy. Uploads of a capture as taken share a PublishedSlot, so repeats reuse one object;
 * edited and history pictures bypass the slots and get a new object each time. Detached threads,
 * blocking calls and page commands meet only in registry values, each guarded by its own mutex.
 */
#include "commands/upload_commands.hpp"

#include <fmt/format.h>

#include <chrono>

#include "capture/output.hpp"
#include "commands/capture_road.hpp"
#include "commands/editor_commands.hpp"
#include "diag/diag.hpp"
#include "library/links.hpp"
#include "library/paths.hpp"
#include "library/picture.hpp"
#include "settings/document.hpp"
#include "settings/secrets.hpp"
#include "settings/store.hpp"
#include "shell/dialogs.hpp"
#include "upload/validation.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "webshell/windows.hpp"

namespace commands {
namespace {

Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

constexpr std::string_view NO_LINK_YET = "That capture has no link yet.";
constexpr std::string_view NO_EDITOR_LINK_YET = "This capture has no link yet.";
constexpr std::string_view NOT_COPIED = "Couldn’t copy the link.";

// Fields holding nothing but spaces count as missing. The secret is kept apart from the group, so
// read_credentials checks it separately.
bool complete(const settings::StorageConfig& g) {
  return !upload::trimmed(g.account_id).empty() && !upload::trimmed(g.bucket).empty() &&
         !upload::trimmed(g.access_key).empty();
}

// Takes no lock itself: a save between the two reads could pair an old group with a new secret.
// Callers that use the pair go through storage_credentials; can_upload only tests it and drops it.
std::expected<std::pair<settings::StorageConfig, std::string>, std::string> read_credentials() {
  auto group = settings::load().storage;
  if (!complete(group)) return std::unexpected(std::string(NOT_CONFIGURED_TEXT));
  auto secret = settings::secret();
  if (!secret || secret->empty()) return std::unexpected(std::string(NOT_CONFIGURED_TEXT));
  return std::pair{std::move(group), std::move(*secret)};
}

// Best effort: without a links file the link is not recorded, and the upload still counts as done.
void remember_link(const std::filesystem::path& path, const std::string& url) {
  auto file = links::file();
  if (!file) return;
  links::remember(registry::get<links::Writing>(), *file, path, url);
}

// Writes a link that a page asked to copy again.
Outcome copy_again(const std::string& link) {
  if (auto written = output::link_to_clipboard(link); !written) {
    // The log gets the detailed cause, the page only the fixed text.
    diag::log("the link did not reach the clipboard: " + written.error());
    return refuse(std::string(NOT_COPIED));
  }
  return Answer(nullptr);
}

void notice(std::string text) {
  auto d = dialogs::Dialog::notice(dialogs::Tone::Error, "error", "Upload failed", std::move(text));
  // Logged before show, because the dialog is moved away there.
  diag::log(fmt::format("notice: {}: {}", d.title, d.text));
  dialogs::show(std::move(d), [](std::size_t) {});
}

// Unwraps two layers: the outer error means the blocking call itself failed, the inner one that
// the upload did. Both reach the page as an ordinary refusal.
Outcome outcome_answer(std::expected<std::expected<UploadOutcome, std::string>, std::string> worked) {
  if (!worked) return refuse(worked.error());
  if (!*worked) return refuse(worked->error());
  return Answer(to_json(**worked));
}

}  // namespace

std::expected<std::pair<settings::StorageConfig, std::string>, std::string> storage_credentials() {
  // Held only while the pair is read. The caller gets its own copy, so the slow PUT runs without
  // blocking a settings save.
  settings::SaveLock held;
  return read_credentials();
}

bool can_upload() { return read_credentials().has_value(); }

// Does not count itself: the caller must hold an UploadGuard. Two calls with the same frame store
// two objects, since each makes a new key; reuse is the business of upload_record_blocking.
std::expected<upload::UploadResult, std::string> upload_counted(const settings::StorageConfig& group,
                                                                const std::string& secret,
                                                                const capture::Frame& frame) {
  auto png = capture::to_png(frame);
  // Wrapped as an upload error so that the text has the same form as a failed PUT.
  if (!png) return std::unexpected(upload::UploadError::network("could not encode PNG: " + png.error()).display());
  const auto key = object_key(std::chrono::system_clock::now());
  auto put = upload::put_object(group, secret, key, *png);
  if (!put) return std::unexpected(put.error().display());
  return std::move(*put);
}

// If an automatic upload of capture 7 is running and the user asks for 7 as well, the second call
// waits at the slot, finds the stored result and then copies the link under its own `automatic`
// value. The credentials are checked first, so even a finished capture is refused once storage is
// no longer configured.
std::expected<UploadOutcome, std::string> upload_record_blocking(const preview::CaptureRecord& record, bool automatic) {
  UploadGuard counted(false);
  auto credentials = storage_credentials();
  if (!credentials) return std::unexpected(credentials.error());
  auto slot = registry::get<PublishedCaptures>().slot(record.id);
  // Can wait for another request's entire PUT, and stays locked during this one's.
  std::unique_lock held(slot->mutex);
  upload::UploadResult result;
  if (slot->result) {
    result = *slot->result;
    diag::log(fmt::format("capture {} was already uploaded; reusing it", record.id));
  } else {
    auto put = upload_counted(credentials->first, credentials->second, record.frame);
    // The slot's result stays empty on failure, so the next request tries again.
    if (!put) return std::unexpected(put.error());
    diag::log(upload_log_line("uploaded", *put));
    if (record.path && put->link) remember_link(*record.path, *put->link);
    // The slot gets a copy before the move below empties `put`.
    slot->result = *put;
    result = std::move(*put);
  }
  // The result is final now; releasing the slot here lets waiting requests and copy_link go on
  // while the clipboard is written.
  held.unlock();
  return finish_upload_of(result, record.id, automatic);
}

// A clipboard failure does not undo the upload: the outcome then carries the url with `copied`
// false. Without a link the clipboard is not touched.
UploadOutcome finish_upload(const upload::UploadResult& result) {
  UploadOutcome outcome{result.link, false};
  if (!result.link) return outcome;
  if (auto written = output::link_to_clipboard(*result.link); written) {
    outcome.copied = true;
  } else {
    diag::log("upload link did not reach the clipboard: " + written.error());
  }
  return outcome;
}

// When capture 7 finishes uploading while 8 is current, an automatic upload returns the link
// uncopied, so it does not replace what the user copied since. A requested upload skips this test.
UploadOutcome finish_upload_of(const upload::UploadResult& result, std::uint64_t capture_id, bool automatic) {
  if (!automatic) return finish_upload(result);
  auto current = preview::snapshot();
  if (current && current->id == capture_id) return finish_upload(result);
  diag::log(fmt::format("capture {} uploaded after a newer capture; its link was not copied", capture_id));
  return UploadOutcome{result.link, false};
}

void set_upload_status(UploadStatusView view) {
  // Read before the view is moved into the list.
  const auto id = view.capture_id;
  {
    // The lock ends with this block, before the event goes out. The event carries only the id, and
    // the status must already be stored when the page asks upload_status for it.
    auto& statuses = registry::get<UploadStatuses>();
    std::lock_guard lock(statuses.mutex);
    put_status(statuses.views, std::move(view));
  }
  webshell::windows::emit_to("preview", "upload-status", id);
}

// Holding an id again moves it to the back, which makes it the last to be dropped at the limit.
void hold_upload(std::uint64_t capture_id) {
  auto& held = registry::get<HeldUploads>();
  std::lock_guard lock(held.mutex);
  hold(held.ids, capture_id);
}

// Test and removal happen under one lock, so of two simultaneous callers only one gets true for a
// single hold.
bool release_held_upload(std::uint64_t capture_id) {
  auto& held = registry::get<HeldUploads>();
  std::lock_guard lock(held.mutex);
  return release(held.ids, capture_id);
}

void start_auto_upload(preview::Record record) {
  const auto id = record->id;
  // Set before the thread starts; otherwise a quick upload's final status could be overwritten by
  // "uploading".
  set_upload_status({id, "uploading", std::nullopt, false, std::nullopt});
  threads::spawn_detached("auto upload", [record = std::move(record), id] {
    auto outcome = upload_record_blocking(*record, true);
    if (outcome) {
      diag::log(fmt::format("auto-upload ok: {}", outcome->url ? "link ready" : "no link configured"));
      // Success without a configured link is still "uploaded", with an empty url.
      set_upload_status({id, "uploaded", outcome->url, outcome->copied, std::nullopt});
      return;
    }
    diag::log("auto-upload failed: " + outcome.error());
    // Stored before the failure is surfaced, so a card opened by the next call can already read
    // it.
    set_upload_status({id, "failed", std::nullopt, false, outcome.error()});
    surface_auto_upload_failure(id, outcome.error());
  });
}

void surface_auto_upload_failure(std::uint64_t capture_id, const std::string& error) {
  post_main([capture_id, error] {
    // Looked up when the main thread runs the task, not when the upload failed, as a newer capture
    // may have arrived in between.
    auto current = preview::snapshot();
    const bool is_current = current && current->id == capture_id;
    if (is_current) {
      // The card is kept hidden between captures: only a card on screen shows the failure.
      if (webshell::windows::exists("preview") && webshell::windows::is_visible("preview").value_or(false)) return;
      auto world = capture_world();
      // An unset open_card is turned into an error, so it ends in the log like a card that failed
      // to open.
      auto opened = world.open_card ? world.open_card()
                                    : std::expected<void, std::string>(std::unexpected(std::string("no card")));
      if (!opened) diag::log("could not open the card for a failed upload: " + opened.error());
      return;
    }
    // The current card belongs to another capture, so this failure needs a notice of its own.
    notice("An earlier capture couldn’t be uploaded. It’s still saved on this computer. " + error);
  });
}

void start_edited_auto_upload(capture::Frame frame, std::filesystem::path path, std::uint64_t generation) {
  threads::spawn_detached("edited upload", [frame = std::move(frame), path = std::move(path), generation] {
    UploadGuard counted(false);
    auto credentials = storage_credentials();
    // Missing credentials and a failed PUT are folded into one result, so both take the same log
    // and notice path below.
    auto put = credentials ? upload_counted(credentials->first, credentials->second, frame)
                           : std::expected<upload::UploadResult, std::string>(std::unexpected(credentials.error()));
    if (!put) {
      diag::log("auto-upload of the edited capture failed: " + put.error());
      notice("Your edited capture couldn’t be uploaded. It’s still saved on this computer. " + put.error());
      return;
    }
    diag::log(upload_log_line("auto-uploaded the edited capture", *put));
    if (put->link) {
      // Recorded before the history window is told to refresh, so that its reload can find the
      // link.
      remember_link(path, *put->link);
      webshell::windows::emit_to("history", "history-changed", nullptr);
    }
    // If the caller passed 12 and the clipboard now stands at 13, something else was copied during
    // the upload and is left in place.
    if (output::clipboard_generation() == generation) {
      (void)finish_upload(*put);
    } else {
      diag::log("edited capture uploaded after a newer image was copied; its link was not copied");
    }
  });
}

namespace upload_cmd {

Outcome upload_capture(const Call& call) {
  auto record = preview::snapshot_matching(call.args.opt_u64("captureId"));
  if (!record) return refuse("that capture is no longer current");
  // The lambda owns a copy of the record handle, and `false` means the link is copied even if a
  // newer capture arrives meanwhile.
  return outcome_answer(blocking([record] { return upload_record_blocking(*record, false); }));
}

// True means the required fields and the secret are filled in, not that the storage accepts them.
Outcome storage_ready(const Call&) {
  auto ready = blocking([] { return can_upload(); });
  if (!ready) return refuse(ready.error());
  return Answer(*ready);
}

Outcome editor_upload(const Call& call) {
  // Taken first and held until the answer is built, so the editor's own counter covers the checks,
  // the decoding and the PUT.
  UploadGuard counted(true);
  const auto capture_id = header_capture_id(call.raw);
  auto display = editor_display(capture_id);
  if (!display) return refuse(display.error());
  if (call.raw == nullptr) return refuse("expected a raw PNG body");
  auto credentials = storage_credentials();
  if (!credentials) return refuse(credentials.error());
  const auto id = *capture_id;
  // Borrows the locals by reference, so the work must end before this function returns. A hold on
  // the capture is released only after a successful PUT; a failed one leaves it in place.
  auto worked = blocking([&]() -> std::expected<UploadOutcome, std::string> {
    auto frame = decode_png(call.raw->bytes, *display);
    if (!frame) return std::unexpected(frame.error());
    auto put = upload_counted(credentials->first, credentials->second, *frame);
    if (!put) return std::unexpected(put.error());
    diag::log(upload_log_line("uploaded edited capture", *put));
    (void)release_held_upload(id);
    {
      auto& link = registry::get<EditorLink>();
      std::lock_guard lock(link.mutex);
      // One link is kept for the editor. An upload without a link clears it, so editor_copy_link
      // cannot hand out the link of an earlier version.
      if (put->link) {
        link.link = std::pair{id, *put->link};
      } else {
        link.link.reset();
      }
    }
    return finish_upload(*put);
  });
  return outcome_answer(std::move(worked));
}

Outcome history_upload(const Call& call) {
  const auto path = call.args.string("path");
  auto worked = blocking([path]() -> std::expected<UploadOutcome, std::string> {
    UploadGuard counted(false);
    auto resolved = history::file(path);
    if (!resolved) return std::unexpected(resolved.error());
    // A file of unknown kind is tried as an image; history::load then reports whether it can be
    // read.
    switch (history::kind_of(*resolved).value_or(history::Kind::Image)) {
      case history::Kind::Gif:
        return std::unexpected(std::string("GIFs aren’t uploaded."));
      case history::Kind::Video:
        return std::unexpected(std::string("Recordings aren't uploaded."));
      case history::Kind::Image:
        break;
    }
    auto credentials = storage_credentials();
    // Replaces the general text with one suited to the history window.
    if (!credentials) return std::unexpected(std::string("Share links need storage. Set up in Settings."));
    auto frame = history::load(*resolved);
    if (!frame) return std::unexpected(frame.error());
    auto put = upload_counted(credentials->first, credentials->second, *frame);
    if (!put) return std::unexpected(put.error());
    diag::log(upload_log_line("uploaded from recent captures", *put));
    if (put->link) remember_link(*resolved, *put->link);
    return finish_upload(*put);
  });
  return outcome_answer(std::move(worked));
}

// Answers null when the capture had no automatic upload or its status has been pushed out by newer
// ones.
Outcome upload_status(const Call& call) {
  const auto id = call.args.u64("captureId");
  auto& statuses = registry::get<UploadStatuses>();
  std::lock_guard lock(statuses.mutex);
  for (const auto& v : statuses.views) {
    // The JSON is built under the lock, because `v` refers into the shared list.
    if (v.capture_id == id) return Answer(to_json(v));
  }
  return Answer(nullptr);
}

Outcome copy_link(const Call& call) {
  // Uses find rather than slot, so asking for a link does not create an entry.
  auto slot = registry::get<PublishedCaptures>().find(call.args.u64("captureId"));
  if (!slot) return refuse(std::string(NO_LINK_YET));
  // An upload in progress holds this mutex; the command answers "no link yet" at once instead of
  // waiting for it. The result may be read only after ownership is confirmed, hence the order of
  // the tests below.
  std::unique_lock held(slot->mutex, std::try_to_lock);
  if (!held.owns_lock() || !slot->result || !slot->result->link) return refuse(std::string(NO_LINK_YET));
  const auto link = *slot->result->link;
  held.unlock();
  return copy_again(link);
}

Outcome editor_copy_link(const Call& call) {
  const auto id = call.args.u64("captureId");
  std::optional<std::string> link;
  {
    auto& editor_link = registry::get<EditorLink>();
    std::lock_guard lock(editor_link.mutex);
    // The ids must match: with a link stored for 7, a request for 8 is refused. The text is copied
    // out so the clipboard is written without the lock.
    if (editor_link.link && editor_link.link->first == id) link = editor_link.link->second;
  }
  if (!link) return refuse(std::string(NO_EDITOR_LINK_YET));
  return copy_again(*link);
}

}  // namespace upload_cmd
}  // namespace commands
