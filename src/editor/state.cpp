/*
 * Holds the editor state that several callers share: pinned captures, a picture handed over before
 * its capture is delivered, and the flags in States. Held and Ahead lock their own mutex for one
 * step at a time, so matching() compares and returns under a single lock instead of leaving a gap
 * between the two. manage_state() must have run before states() is used.
 */
#include "editor/state.hpp"

#include "util/registry.hpp"

namespace editor {

nlohmann::ordered_json to_json(const Source& source) {
  if (source.kind == Source::Kind::File) {
    nlohmann::ordered_json j;
    j["file"] = source.file;
    return j;
  }
  return log_name(source);
}

std::string_view log_name(const Source& source) {
  switch (source.kind) {
    case Source::Kind::Capture:
      return "capture";
    case Source::Kind::History:
      return "history";
    case Source::Kind::Paste:
      return "paste";
    case Source::Kind::File:
      return "file";
  }
  return "";
}

void Held::pin(preview::Record record) {
  preview::Record old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(record_, std::move(record));
  }
}

void Held::clear() { pin(nullptr); }

preview::Record Held::current() const {
  std::lock_guard lock(mutex_);
  return record_;
}

preview::Record Held::matching(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  if (record_ && record_->id == id) return record_;
  return nullptr;
}

std::uint64_t Ahead::hand(std::shared_ptr<const capture::Frame> picture) {
  // Declared before the lock, so it is destroyed after the unlock and the replaced picture is not
  // freed under the mutex.
  std::optional<Waiting> old;
  std::lock_guard lock(mutex_);
  // The counter is raised first, so the first token is 1; a new hand-over replaces the waiting
  // picture, whose token then finds nothing.
  old = std::exchange(waiting_, Waiting{++last_token_, std::move(picture)});
  return last_token_;
}

void Ahead::clear() {
  std::optional<Waiting> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(waiting_, std::nullopt);
}

std::optional<Ahead::Waiting> Ahead::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::shared_ptr<const capture::Frame> Ahead::matching(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  if (waiting_ && waiting_->token == token) return waiting_->picture;
  return nullptr;
}

void manage_state() {
  if (!registry::has<States>()) registry::manage<States>();
}

States& states() { return registry::get<States>(); }

}  // namespace editor
