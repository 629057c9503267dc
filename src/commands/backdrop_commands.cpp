/*
 * Answers the backdrop commands by running a store call through in_store and turning the outcome
 * into an answer or a refusal. Failures come in two layers: in_store's own, when the folder or the
 * pool fails, and the store call's, when the file work does. Loading has the outer layer alone;
 * the other three handlers check both.
 */
#include "commands/backdrop_commands.hpp"

#include <fmt/format.h>

#include "diag/diag.hpp"
#include "editor/backdrops.hpp"

namespace commands::backdrop_cmd {
namespace {

Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

// Runs one store call on the blocking pool with the configuration folder.
template <class F>
auto in_store(F fn) -> std::expected<std::invoke_result_t<F, const std::filesystem::path&>, std::string> {
  // Without a configuration folder nothing is queued, and the folder's error goes back as
  // in_store's own.
  auto config = backdrops::home();
  if (!config) return std::unexpected(config.error());
  return blocking([fn = std::move(fn), config = *config]() { return fn(config); });
}

}  // namespace

Outcome backdrops_load(const Call&) {
  auto list = in_store([](const std::filesystem::path& config) { return backdrops::load_from(config); });
  if (!list) return refuse(list.error());
  return Answer(backdrops::to_answer_json(*list));
}

Outcome backdrops_save(const Call& call) {
  const auto& items = call.args.json("items");
  // The items are copied into the closure, so the pool's work holds no reference into the call's
  // arguments.
  auto stored = in_store([items = std::vector<nlohmann::json>(items.begin(), items.end())](
                             const std::filesystem::path& config) { return backdrops::save_to(config, items); });
  // Folds the two layers into one result, so a single check below covers both.
  std::expected<std::vector<backdrops::Saved>, std::string> result =
      stored ? std::move(*stored) : std::unexpected(stored.error());
  if (!result) {
    diag::log("the saved backdrops were not written: " + result.error());
    return refuse(result.error());
  }
  diag::log(fmt::format("saved backdrops: {} kept", result->size()));
  return Answer(backdrops::to_answer_json(*result));
}

Outcome backdrop_picture(const Call& call) {
  auto bytes = in_store([id = call.args.string("id")](const std::filesystem::path& config) {
    return backdrops::get_picture(config, id);
  });
  if (!bytes) return refuse(bytes.error());
  // The outer check passed, so this error is the store's own, from reading the picture.
  if (!*bytes) return refuse(bytes->error());
  return Answer::raw(std::move(**bytes), "image/jpeg");
}

Outcome backdrop_picture_put(const Call& call) {
  if (call.raw == nullptr) return refuse("expected the picture as the request's body");
  const auto size = call.raw->bytes.size();
  // The body is captured by reference to spare a copy of the picture; this relies on in_store
  // returning after the store call has ended.
  auto id = in_store(
      [&body = call.raw->bytes](const std::filesystem::path& config) { return backdrops::put_picture(config, body); });
  std::expected<std::string, std::string> result = id ? std::move(*id) : std::unexpected(id.error());
  if (!result) {
    diag::log(fmt::format("a backdrop picture was not kept ({} bytes): {}", size, result.error()));
    return refuse(result.error());
  }
  return Answer(nlohmann::json(*result));
}

}  // namespace commands::backdrop_cmd
