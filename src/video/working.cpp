/*
 * Keeps a process-wide map of running jobs, keyed by resolved path, and runs each job on its
 * caller's thread. run_job registers the video, starts a detached ticker that reads the job's
 * progress, calls the work, and lets WorkOver take the entry out again. cancel and cancel_all come
 * from other threads and only set a flag, so a job stops when its own work next looks at it. The
 * mutex guards the map, while the ticker is told to end through a separate atomic flag. recording
 * turns a page's file name into a checked video with its facts before such a job starts.
 */
#include "video/working.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>

#include "library/paths.hpp"
#include "library/video_facts.hpp"
#include "diag/diag.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "util/uuid.hpp"
#include "webshell/windows.hpp"

namespace video {
namespace fs = std::filesystem;

// Different spellings of a path, or a link to it, must give one key; otherwise a second job could
// start on the same video and cancel would miss the first. The error_code overloads keep a missing
// file from throwing.
fs::path identity(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  if (path.has_filename() && path.has_parent_path()) {
    auto parent = fs::canonical(path.parent_path(), ec);
    if (!ec) return parent / path.filename();
  }
  return path;
}

fs::path partial_beside(const fs::path& target) {
  auto id = uuid::v4();
  std::erase(id, '-');
  auto ext = diag::lossy_utf8(target.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  return target.parent_path() / (".kinbolt-partial-" + id + "." + ext);
}

Working::Working()
    : emit([](std::string_view event, const nlohmann::json& payload) { webshell::windows::emit_all(event, payload); }) {
}

// Takes the lock itself, so it must not be called by a thread that already holds the mutex.
std::size_t Working::count() {
  std::lock_guard lock(mutex);
  return jobs.size();
}

void Working::cancel_all(std::chrono::milliseconds wait) {
  {
    // The lock covers only the setting of flags. It has to be free during the wait, because
    // WorkOver needs it to erase each finished job. When the time runs out, this returns even if
    // jobs are still running.
    std::lock_guard lock(mutex);
    for (auto& [_, job] : jobs) job->cancel = true;
  }
  auto began = std::chrono::steady_clock::now();
  while (count() != 0 && std::chrono::steady_clock::now() - began < wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Working& working() { return registry::get<Working>(); }

nlohmann::ordered_json to_json(const WorkProgress& progress) {
  nlohmann::ordered_json j;
  j["path"] = progress.path;
  j["pct"] = progress.pct;
  return j;
}

std::string work_failed(std::string_view label, const WorkError& error) {
  // Comes before the logging, so a cancel leaves no failure in the log.
  if (error.is_cancelled()) return "cancelled";
  const auto& m = error.message();
  diag::log(std::string("could not ") + std::string(label) + ": " + m);
  std::string lower = m;
  // The texts searched for are in lower case, so "No space left on device" matches only after
  // this. The unsigned char parameter matters: tolower is undefined for the negative values that
  // UTF-8 bytes can have as char.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view full : {"no space left", "-11807", "0x80070070", "disk is full", "not enough space"}) {
    if (lower.find(full) != std::string::npos) return "There isn’t enough space on the disk.";
  }
  return "Kinbolt couldn’t read or write the video.";
}

namespace {

// Held while a job's work runs: marks the job done, then unregisters it.
class WorkOver {
 public:
  WorkOver(fs::path id, std::shared_ptr<std::atomic<bool>> done) : id_(std::move(id)), done_(std::move(done)) {}
  WorkOver(const WorkOver&) = delete;
  WorkOver& operator=(const WorkOver&) = delete;
  // Also runs when the work throws, so the video does not stay busy. The flag is set before the
  // entry goes, so the ticker is already told to stop when the next job on this video can
  // register.
  ~WorkOver() {
    done_->store(true);
    auto& reg = working();
    std::lock_guard lock(reg.mutex);
    reg.jobs.erase(id_);
  }

 private:
  fs::path id_;
  std::shared_ptr<std::atomic<bool>> done_;
};

void start_ticker(std::string path, std::string event, std::shared_ptr<Work> job,
                  std::shared_ptr<std::atomic<bool>> done) {
  auto emit = working().emit;
  // Captures by value, because the detached thread can outlive run_job by about one tick and its
  // shared pointers keep the job and the flag alive. The sleep comes first, so a job shorter than
  // 250 ms sends no progress; the second check avoids an event after the end.
  auto tick = [=] {
    while (!done->load()) {
      std::this_thread::sleep_for(TICK);
      if (done->load()) return;
      // Thousandths become whole percent: 437 gives 43. The cap at 100 also keeps the value within
      // eight bits.
      auto pct = static_cast<std::uint8_t>(std::min<std::uint32_t>(job->progress.load() / 10, 100));
      try {
        emit(event, to_json(WorkProgress{path, pct}));
      } catch (...) {
        // a page that cannot hear progress still gets the outcome
      }
    }
  };
  try {
    threads::spawn_detached("video progress", tick);
  } catch (const std::system_error& e) {
    // The job needs no ticker: the page learns the outcome from the command's answer.
    diag::log(std::string("video: no progress for this job: ") + e.what());
  }
}

}  // namespace

std::expected<void, std::string> run_job(const fs::path& path, std::string_view event, std::string_view label,
                                         const std::function<std::optional<WorkError>(Work&)>& work) {
  auto id = identity(path);
  auto job = std::make_shared<Work>();
  auto& reg = working();
  {
    // Lookup and insertion share one lock, so of two simultaneous calls for the same video exactly
    // one gets in and the other is told it is busy.
    std::lock_guard lock(reg.mutex);
    if (reg.jobs.contains(id)) return std::unexpected(std::string(BUSY));
    reg.jobs.emplace(id, job);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::optional<WorkError> failed;
  {
    // Declared before the ticker starts, and ended by the inner scope, so the video is free again
    // before the failure text is made and the caller gets its answer.
    WorkOver over(id, done);
    start_ticker(diag::lossy_utf8(path.string()), std::string(event), job, done);
    failed = work(*job);
  }
  if (failed) return std::unexpected(work_failed(label, *failed));
  return {};
}

std::expected<Source, std::string> recording(std::string_view name) { return recording(history::root(), name); }

std::expected<Source, std::string> recording(const std::optional<fs::path>& folder, std::string_view name) {
  auto path = history::file(folder, name);
  if (!path) {
    diag::log("the recording to trim or make a GIF of: " + path.error());
    return std::unexpected("This recording is no longer in your captures folder.");
  }
  if (history::kind_of(*path) != history::Kind::Video) return std::unexpected("That file is not a recording.");
  auto facts = history::video_facts(*path);
  if (!facts) return std::unexpected("Couldn’t read that video.");
  return Source{*path, facts->seconds, facts->width, facts->height, facts->sound};
}

std::expected<void, std::string> cancel(std::string_view path) { return cancel(history::root(), path); }

std::expected<void, std::string> cancel(const std::optional<fs::path>& folder, std::string_view path) {
  auto resolved = history::file(folder, path);
  if (!resolved) return std::unexpected(resolved.error());
  auto& reg = working();
  std::lock_guard lock(reg.mutex);
  // Uses the same identity as run_job to find the entry. No running job still counts as success,
  // and the call does not wait for the job to stop.
  if (auto it = reg.jobs.find(identity(*resolved)); it != reg.jobs.end()) it->second->cancel = true;
  return {};
}

}  // namespace video
