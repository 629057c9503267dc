/*
 * Runs GIF planning and GIF making through blocking and answers each result as JSON. Both handlers
 * read the same path, time range, width and frame rate and pass them on in the same order, so an
 * estimate and an export asked with equal arguments describe the same job.
 */
#include "commands/gif_commands.hpp"

#include "video/gif_export.hpp"
#include "video/gif_plan.hpp"

namespace commands::gif_page {
namespace {
Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

Outcome video_gif_plan(const Call& call) {
  auto path = call.args.string("path");
  const double start = call.args.f64("start"), end = call.args.f64("end");
  const auto width = call.args.u32("width"), fps = call.args.u32("fps");
  auto planned = commands::blocking([=] { return gif::plan(path, width, fps, start, end); });
  // The outer result fails when the blocking run does, the inner one when the planning itself
  // does.
  if (!planned) return fail(planned.error());
  if (!*planned) return fail(planned->error());
  return Answer(nlohmann::json::parse(gif::to_json(**planned).dump()));
}

Outcome video_gif(const Call& call) {
  auto path = call.args.string("path");
  const double start = call.args.f64("start"), end = call.args.f64("end");
  const auto width = call.args.u32("width"), fps = call.args.u32("fps");
  auto made = commands::blocking([=] { return gif::make(path, width, fps, start, end); });
  if (!made) return fail(made.error());
  if (!*made) return fail(made->error());
  return Answer(nlohmann::json::parse(gif::to_json(**made).dump()));
}

}  // namespace commands::gif_page
