#include "commands/video_commands.hpp"

#include "video/trim.hpp"
#include "video/working.hpp"

namespace commands::video_page {
namespace {
Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

Outcome video_work_cancel(const Call& call) {
  auto cancelled = video::cancel(call.args.string("path"));
  if (!cancelled) return fail(cancelled.error());
  return {};
}

Outcome video_trim(const Call& call) {
  auto path = call.args.string("path");
  double start = call.args.f64("start"), end = call.args.f64("end");
  bool replace = call.args.boolean("replace");
  auto trimmed = commands::blocking([=] { return trim::trim(path, start, end, replace); });
  if (!trimmed) return fail(trimmed.error());
  if (!*trimmed) return fail(trimmed->error());
  return Answer(nlohmann::json::parse(trim::to_json(**trimmed).dump()));
}

}  // namespace commands::video_page
