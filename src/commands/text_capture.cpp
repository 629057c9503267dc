// The text-mode end of a commit: the crop is read, its text goes to the clipboard, and the card
// shows what was copied. The card opens early ("Reading the text…") only when the reading takes
// longer than a moment; otherwise it opens once, with the result.
#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "ocr/ocr.hpp"
#include "settings/store.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"

namespace commands {

namespace {

constexpr std::chrono::milliseconds EARLY_CARD{400};

// Shared by the commit and its card timer: whether the timer opened the card early, and
// whether the reading and its delivery are over.
struct TextCard {
  std::mutex mutex;
  bool shown = false;
  bool done = false;
};

dialogs::Dialog read_failed_notice(std::string text) {
  return dialogs::Dialog::notice(dialogs::Tone::Error, "ocr", "Couldn’t read the text", std::move(text));
}

dialogs::Dialog clipboard_refused_notice() {
  return dialogs::Dialog::notice(dialogs::Tone::Error, "ocr", "Couldn’t copy the text",
                                 "Kinbolt read the text but the clipboard refused it. Try again.");
}

}  // namespace

void open_text_card(std::uint64_t capture_id) {
  post_main([capture_id] {
    auto current = preview::snapshot();
    if (!current || current->id != capture_id) return;
    auto world = capture_world();
    if (!world.open_card) return;
    if (auto opened = world.open_card(); !opened) diag::log("text: could not show the card: " + opened.error());
  });
}

std::expected<CaptureResult, std::string> commit_text(std::uint64_t generation, TextCrop crop) {
  registry::get<session::Session>().clear(generation);
  const auto width = crop.crop.width;
  const auto height = crop.crop.height;
  auto record = preview::record(crop.crop, std::nullopt, false, crop.place, preview::FromCapture{});
  const auto id = preview::publish(record);
  preview::set_text(id, preview::Reading{});
  auto card = std::make_shared<TextCard>();
  threads::spawn_detached("text card", [card, id] {
    std::this_thread::sleep_for(EARLY_CARD);
    std::lock_guard lock(card->mutex);
    if (card->done) return;
    card->shown = true;
    open_text_card(id);
  });

  auto future = pools::blocking([record] {
    const auto& f = record->frame;
    return ocr::recognize(ocr::Picture{f.width, f.height, f.pixels}, {});
  });
  auto waited = pools::wait(future);

  std::optional<dialogs::Dialog> notice;
  bool copied = false;
  bool landed = false;  // the text was delivered, or nothing was found
  if (!waited) {
    // A lost worker is a failed reading: the card must not wait for a text that never comes.
    diag::log("text: " + waited.error());
    preview::set_text(id, preview::Text{});
    notice = read_failed_notice(waited.error());
  } else if (!*waited) {
    auto text = ocr::error_text(waited->error());
    diag::log("text: " + text);
    preview::set_text(id, preview::Text{});
    notice = read_failed_notice(text);
  } else if (ocr::summary((*waited)->text).characters == 0) {
    diag::log("text: none found");
    preview::set_text(id, preview::Text{(*waited)->text, (*waited)->lines, (*waited)->characters});
    landed = true;
  } else {
    const auto& read = **waited;
    if (auto written = output::text_to_clipboard(read.text); written) {
      diag::log(fmt::format("text: copied {} lines, {} characters", read.lines, read.characters));
      auto world = capture_world();
      if (settings::load().general.play_sound && world.play_capture_sound) world.play_capture_sound();
      preview::set_text(id, preview::Text{read.text, read.lines, read.characters});
      copied = true;
      landed = true;
    } else {
      diag::log("text: clipboard failed: " + written.error());
      preview::set_text(id, preview::Text{});
      notice = clipboard_refused_notice();
    }
  }

  bool shown = false;
  {
    std::lock_guard lock(card->mutex);
    card->done = true;
    shown = card->shown;
  }
  auto world = capture_world();
  if (landed) {
    if (shown) {
      if (world.emit_to) world.emit_to("preview", "text-read", id);
    } else {
      open_text_card(id);
    }
  }
  if (notice) {
    if (shown) {
      post_main([id] {
        auto current = preview::snapshot();
        auto world = capture_world();
        if (current && current->id == id && world.close_card) world.close_card();
      });
    }
    if (world.show_dialog) world.show_dialog(std::move(*notice), [](std::size_t) {});
  }
  if (!waited) return std::unexpected(waited.error());
  return CaptureResult{width, height, std::nullopt, copied, std::nullopt, false};
}

std::expected<void, std::string> copy_text_again(std::uint64_t capture_id) {
  auto value = preview::text_of(capture_id);
  if (!value || std::holds_alternative<preview::Reading>(*value)) {
    return std::unexpected(std::string("that text is no longer the latest"));
  }
  const auto& text = std::get<preview::Text>(*value).text;
  if (text.empty()) return std::unexpected(std::string("no text was found"));
  if (auto written = output::text_to_clipboard(text); !written) {
    diag::log("text: copy again failed: " + written.error());
    return std::unexpected(std::string("the clipboard refused it"));
  }
  return {};
}

}  // namespace commands
