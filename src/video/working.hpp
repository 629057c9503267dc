// Long jobs on saved recordings (a trim, a GIF): at most one job per video, a progress event
// to every window four times a second while it runs, and a cancel flag that the player page
// and the quit guard can set.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "record/clip.hpp"

namespace video {

using record::clip::Work;
using record::clip::WorkError;

// The path that stands for a video in every comparison of jobs, players and uploads: the
// canonical path, else the canonical parent joined with the file name, else the path itself.
std::filesystem::path identity(const std::filesystem::path& path);

// The hidden work file beside a target: ".kinbolt-partial-{uuid without hyphens}.{target's extension}".
std::filesystem::path partial_beside(const std::filesystem::path& target);

// The running jobs of the process, by video identity (shared state). Its lock is held only to
// look up, insert, remove, count or set cancel flags, never while a job works.
struct Working {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Work>> jobs;
  // Sends a progress event to every window; tests listen here.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;

  Working();
  std::size_t count();
  // Sets every job's cancel flag, then waits up to `wait` for the registry to empty.
  void cancel_all(std::chrono::milliseconds wait);
};

// The registered registry.
Working& working();

// The payload of a job's progress event.
struct WorkProgress {
  std::string path;
  std::uint8_t pct = 0;
};
nlohmann::ordered_json to_json(const WorkProgress& progress);

inline constexpr std::chrono::milliseconds TICK{250};
inline constexpr std::string_view BUSY = "That video is busy. Wait for it to finish, or cancel it.";

// The user's text for a failed job: "cancelled", a full-disk text or the general text; a failure
// (not a cancel) is logged with its label.
std::string work_failed(std::string_view label, const WorkError& error);

// Runs `work` as the one job of the video at `path` (resolved), on the calling thread, with its
// registration, progress ticker and failure text. Returns once the job is unregistered.
std::expected<void, std::string> run_job(const std::filesystem::path& path, std::string_view event,
                                         std::string_view label,
                                         const std::function<std::optional<WorkError>(Work&)>& work);

template <class T>
std::expected<T, std::string> work_on(const std::filesystem::path& path, std::string_view event, std::string_view label,
                                      const std::function<std::expected<T, WorkError>(Work&)>& work) {
  std::optional<T> value;
  auto ran = run_job(path, event, label, [&](Work& job) -> std::optional<WorkError> {
    auto result = work(job);
    if (!result) return result.error();
    value.emplace(std::move(*result));
    return std::nullopt;
  });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*value);
}

// A recording a page named, with its facts.
struct Source {
  std::filesystem::path path;
  double seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool sound = false;
};

// Resolves a page's video name inside the captures folder and reads its facts.
std::expected<Source, std::string> recording(std::string_view name);
std::expected<Source, std::string> recording(const std::optional<std::filesystem::path>& folder, std::string_view name);

// `video_work_cancel`: sets the cancel flag of the job of that video, if one runs.
std::expected<void, std::string> cancel(std::string_view path);
std::expected<void, std::string> cancel(const std::optional<std::filesystem::path>& folder, std::string_view path);

}  // namespace video
