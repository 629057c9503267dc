#include "commands/share_commands.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "capture/share.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "webshell/windows.hpp"

namespace commands::share_cmd {

namespace {

Outcome refuse(std::string_view reason) {
  return std::unexpected(Failure(fmt::format("Couldn’t open Share. {}", reason)));
}

}  // namespace

Outcome share_capture(const Call& call) {
  constexpr std::string_view SOURCE = "card";
  std::optional<share::Anchor> anchor;
  if (auto at = call.args.json("at"); !at.is_null()) {
    auto parsed = share::anchor_from_json(at);
    if (!parsed) return std::unexpected(Failure(invalid_args("at", "share_capture", parsed.error())));
    anchor = *parsed;
  }
  auto record = preview::snapshot_matching(call.args.opt_u64("captureId"));
  if (!record) return refuse("That capture is no longer on the card.");
  const auto capture_id = record->id;
  const auto n = SHARES.fetch_add(1) + 1;

  auto file_step = pools::blocking([record] { return output::drag_file(record->frame); });
  auto written = pools::wait(file_step);
  if (!written) return std::unexpected(Failure(written.error()));
  if (!*written) {
    diag::log(fmt::format("share ({}): no file: {}", SOURCE, written->error()));
    return refuse("Kinbolt couldn’t make the picture to share.");
  }
  auto item = share::prepare(**written);

  std::string label = call.caller.label;
  auto ended = [label, n, capture_id](bool chosen) {
    diag::log(fmt::format("share {}: {}", n, chosen ? "something was chosen" : "closed with nothing chosen"));
    webshell::windows::emit_to(label, "share-ended", nlohmann::ordered_json{{"capture_id", capture_id}, {"share", n}});
  };
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = promise->get_future();
  bool posted = main_thread::post([promise, label, item, anchor, ended] {
    auto shown = share::show(label, item, anchor, ended);
    if (shown) SHARES_OPENED.fetch_add(1);
    promise->set_value(shown);
  });
  if (!posted) return refuse("Kinbolt is closing.");
  auto waiting = pools::blocking([answer = std::move(answer)]() mutable {
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::expected<void, std::string>(std::unexpected(std::string("Kinbolt is closing.")));
    }
  });
  auto waited = pools::wait(waiting);
  if (!waited) {
    diag::log(fmt::format("share {} ({}): {}", n, SOURCE, waited.error()));
    return std::unexpected(Failure(waited.error()));
  }
  if (!*waited) {
    diag::log(fmt::format("share {} ({}): {}", n, SOURCE, waited->error()));
    return refuse(waited->error());
  }
  diag::log(fmt::format("share {} ({}): menu open, {} this run", n, SOURCE, SHARES_OPENED.load()));
  return Answer(n);
}

}  // namespace commands::share_cmd
