/*
 * Makes a picture file, opens the share menu with it and reports both outcomes to the page. The
 * two commands differ in where the picture comes from: a preview record's frame, or the PNG in the
 * request body. Each passes that step as `make_file` to a common flow, which waits first for the
 * file and then for the main thread's word that the menu is open. The end of the share comes
 * later, through a callback that sends an event.
 */
#include "commands/share_commands.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "commands/editor_commands.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "webshell/windows.hpp"

namespace commands {

namespace {

// `reason` must be a full sentence, as it follows another: "Couldn’t open Share. Kinbolt is
// closing."
Outcome refuse(std::string_view reason) {
  return std::unexpected(Failure(fmt::format("Couldn’t open Share. {}", reason)));
}

}  // namespace

std::optional<share::Anchor> header_anchor(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  // The `false` turns exceptions off, so bad JSON, an empty text included, gives a discarded
  // value.
  auto json = nlohmann::json::parse(*value, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  auto anchor = share::anchor_from_json(json);
  // A bad header only loses the anchor and the share goes on; `share_capture` refuses a bad `at`
  // instead.
  if (!anchor) return std::nullopt;
  return *anchor;
}

Outcome share_file(const Call& call, std::string_view source, std::uint64_t capture_id,
                   const std::optional<share::Anchor>& anchor,
                   std::function<std::expected<std::filesystem::path, std::string>()> make_file) {
  // `fetch_add` gives the old value, so the first share is 0 + 1 = 1. A share that fails later has
  // still used its number.
  const auto n = SHARES.fetch_add(1) + 1;

  auto file_step = pools::blocking(std::move(make_file));
  auto written = pools::wait(file_step);
  // Two results are nested: the outer one fails when the job itself was lost, the inner one when
  // `make_file` gave an error.
  if (!written) return std::unexpected(Failure(written.error()));
  if (!*written) {
    diag::log(fmt::format("share ({}): no file: {}", source, written->error()));
    return refuse("Kinbolt couldn’t make the picture to share.");
  }
  auto item = share::prepare(**written);

  // Copied, because `ended` can run after this call has returned.
  std::string label = call.caller.label;
  auto ended = [label, n, capture_id](bool chosen) {
    diag::log(fmt::format("share {}: {}", n, chosen ? "something was chosen" : "closed with nothing chosen"));
    webshell::windows::emit_to(label, "share-ended", nlohmann::ordered_json{{"capture_id", capture_id}, {"share", n}});
  };
  // The posted closure takes over this pointer. If it is dropped without running, the promise dies
  // with it and the future throws instead of waiting for ever.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = promise->get_future();
  bool posted = main_thread::post([promise = std::move(promise), label, item, anchor, ended] {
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
    diag::log(fmt::format("share {} ({}): {}", n, source, waited.error()));
    return std::unexpected(Failure(waited.error()));
  }
  if (!*waited) {
    diag::log(fmt::format("share {} ({}): {}", n, source, waited->error()));
    return refuse(waited->error());
  }
  // After one failed share and one good one this reads "share 2 (card): menu open, 1 this run".
  diag::log(fmt::format("share {} ({}): menu open, {} this run", n, source, SHARES_OPENED.load()));
  return Answer(n);
}

namespace share_cmd {

Outcome share_capture(const Call& call) {
  std::optional<share::Anchor> anchor;
  if (auto at = call.args.json("at"); !at.is_null()) {
    auto parsed = share::anchor_from_json(at);
    if (!parsed) return std::unexpected(Failure(invalid_args("at", "share_capture", parsed.error())));
    anchor = *parsed;
  }
  auto record = preview::snapshot_matching(call.args.opt_u64("captureId"));
  if (!record) return refuse("That capture is no longer on the card.");
  // The id comes from the record that was found, as the `captureId` argument may be absent.
  return share_file(call, "card", record->id, anchor, [record] { return output::drag_file(record->frame); });
}

Outcome editor_share(const Call& call) {
  const auto capture_id = header_capture_id(call.raw);
  auto display = editor_display(capture_id);
  if (!display) return refuse("That picture is no longer in the editor.");
  auto anchor = header_anchor(call.raw->header("x-share-at"));
  return share_file(
      call, "editor", *capture_id, anchor,
      [body = call.raw->bytes, display = *display]() -> std::expected<std::filesystem::path, std::string> {
        // Decoding runs as part of `make_file`, so the reason for a bad picture goes to the log
        // and the page gets the general sentence.
        auto frame = decode_png(body, display);
        if (!frame) return std::unexpected(frame.error());
        return output::drag_file(*frame);
      });
}

}  // namespace share_cmd
}  // namespace commands
