// The one list of every command a page can call. Each subsystem adds its commands here, one
// entry a command: name, thread, arguments (lower camel case keys), answer form, handler.
#include "commands/backdrop_commands.hpp"
#include "commands/capture_commands.hpp"
#include "commands/card_commands.hpp"
#include "commands/dialog_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/editor_commands.hpp"
#include "commands/gif_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/hotkey_commands.hpp"
#include "commands/pin_commands.hpp"
#include "commands/player_commands.hpp"
#include "commands/recording_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/share_commands.hpp"
#include "commands/shell_commands.hpp"
#include "commands/video_commands.hpp"
#include "commands/upload_commands.hpp"
#include "commands/welcome_commands.hpp"

namespace commands {
namespace {
using enum Runs;
using enum Type;
using enum AnswerForm;
// Marks an argument that a page may leave out. It fills the third place of an argument entry, and
// the handler has to be ready for the gap: `test_bytes` reads `size` directly but takes `seed`
// with `opt_u64` and falls back to 0, and `share_capture` treats a null `at` as no anchor. Adding
// or removing the mark therefore means changing the handler's read too. The other enums are opened
// with `using enum`, so their values stand bare in the table; this constant gives `Need` an
// equally short form.
constexpr Need OPTIONAL = Need::Optional;

// The list is a static inside a function, so it is built on the first call and not at program
// start, and C++ makes that first call safe even when several threads arrive together. It is const
// from then on, so reading it needs no lock, and no command can be added while the program runs: a
// new one needs an entry here and a handler that takes a `const Call&` and gives an `Outcome`. The
// entries under `KINBOLT_TESTING` name handlers that are declared under the same macro, so both
// blocks have to keep the same condition.
const std::vector<Command>& table() {
  // An entry must agree with its handler. One that waits for the main thread can't be `Main`:
  // `share_capture` posts its menu there and waits for the answer, so on that thread it would wait
  // for work queued behind itself. The answer form follows what is returned: `None` for `return
  // {}`, `Json` for `Answer(n)`, `Bytes` for `Answer::raw`. Argument names are the exact texts
  // handlers ask for, such as "captureId". `Any` leaves the shape to the handler, as
  // `share_capture` does in parsing `at`. An empty list doesn't mean no input: `editor_share`
  // reads its picture from the raw body and its id and anchor from headers.
  static const std::vector<Command> list = {
      // Application shell
      {"log_frontend", Main, {{"source", String}, {"message", String}}, None, shell::log_frontend},
      {"hud_show", Main, {}, None, shell::hud_show},
      {"hud_fade_out", Main, {}, None, dialog::hud_fade_out},
      {"dialog_spec", Main, {{"id", U64}}, Json, dialog::dialog_spec},
      {"dialog_shown", Main, {{"id", U64}, {"height", F64}}, None, dialog::dialog_shown},
      {"dialog_answer", Main, {{"id", U64}, {"index", U64}}, None, dialog::dialog_answer},
      {"dialog_more", Main, {{"id", U64}}, None, dialog::dialog_more},
      {"welcome_state", Main, {}, Json, welcome_page::welcome_state},
      {"welcome_allow", Main, {}, None, welcome_page::welcome_allow},
      {"welcome_try", Main, {}, None, welcome_page::welcome_try},
      {"welcome_reopen", Async, {}, None, welcome_page::welcome_reopen},
      {"welcome_finish", Main, {}, None, welcome_page::welcome_finish},
      // Settings and secrets
      {"settings_get", Async, {}, Json, settings_page::settings_get},
      {"settings_save",
       Async,
       {{"settings", Object}, {"secret", String, OPTIONAL}},
       Json,
       settings_page::settings_save},
      {"settings_test", Async, {{"storage", Object}, {"secret", String, OPTIONAL}}, Json, settings_page::settings_test},
      {"storage_forget", Async, {{"provider", String}}, Json, settings_page::storage_forget},
      {"choose_save_folder", Async, {}, Json, settings_page::choose_save_folder},
      {"open_settings", Async, {{"pane", String, OPTIONAL}}, None, settings_page::open_settings},
      {"settings_set_dirty", Main, {{"dirty", Bool}}, None, settings_page::settings_set_dirty},
      {"audio_inputs", Async, {}, Json, settings_page::audio_inputs},
      {"update_state", Main, {}, Json, settings_page::update_state},
      {"update_action", Async, {{"action", String}}, Json, settings_page::update_action},
      {"reveal_log", Async, {}, None, settings_page::reveal_log},
      {"hotkeys_suspend", Main, {}, None, hotkeys::hotkeys_suspend},
      {"hotkeys_resume", Main, {}, None, hotkeys::hotkeys_resume},
      {"hotkeys_unavailable", Main, {}, Json, hotkeys::hotkeys_unavailable},
      // Screenshot capture
      {"start_capture", Main, {}, None, capture_cmd::start_capture},
      {"start_fullscreen_capture", Main, {}, None, capture_cmd::start_fullscreen_capture},
      {"cancel_capture", Main, {{"generation", U64}}, None, capture_cmd::cancel_capture},
      {"commit_selection", Async, {{"generation", U64}, {"rect", Any}}, Json, capture_cmd::commit_selection},
      {"overlay_info", Blocking, {{"displayId", U32}, {"generation", U64}}, Json, capture_cmd::overlay_info},
      {"overlay_show", Main, {{"generation", U64}}, None, capture_cmd::overlay_show},
      {"overlay_ready", Main, {{"generation", U64}, {"displayId", U32}}, None, capture_cmd::overlay_ready},
      {"overlay_standing_by", Main, {{"displayId", U32}}, None, capture_cmd::overlay_standing_by},
      {"overlay_key", Main, {{"generation", U64}, {"key", String}}, None, capture_cmd::overlay_key},
      {"overlay_copy_color",
       Main,
       {{"generation", U64}, {"displayId", U32}, {"x", U32}, {"y", U32}},
       None,
       capture_cmd::overlay_copy_color},
      // Screen recording
      {"commit_recording", Async, {{"generation", U64}, {"rect", Any}}, None, recording_cmd::commit_recording},
      {"restart_recording", Async, {}, None, recording_cmd::restart_recording},
      {"stop_recording", Async, {}, Json, recording_cmd::stop_recording},
      {"discard_recording", Async, {}, None, recording_cmd::discard_recording},
      {"recording_status", Main, {}, Json, recording_cmd::recording_status},
      {"toggle_recording_pause", Main, {}, Json, recording_cmd::toggle_recording_pause},
      {"recorder_dismiss_result", Main, {{"sessionId", U64}}, None, recording_cmd::recorder_dismiss_result},
      {"recorder_fit", Main, {{"sessionId", U64}, {"width", F64}, {"height", F64}}, None, recording_cmd::recorder_fit},
      {"border_info", Main, {}, Json, recording_cmd::border_info},
      {"border_shape", Main, {{"rects", Array}}, None, recording_cmd::border_shape},
      {"microphone_settings_open", Main, {}, None, recording_cmd::microphone_settings_open},
      // Video tools
      {"video_work_cancel", Main, {{"path", String}}, None, video_page::video_work_cancel},
      {"video_trim",
       Async,
       {{"path", String}, {"start", F64}, {"end", F64}, {"replace", Bool}},
       Json,
       video_page::video_trim},
      {"video_gif_plan",
       Async,
       {{"path", String}, {"start", F64}, {"end", F64}, {"width", U32}, {"fps", U32}},
       Json,
       gif_page::video_gif_plan},
      {"video_gif",
       Async,
       {{"path", String}, {"start", F64}, {"end", F64}, {"width", U32}, {"fps", U32}},
       Json,
       gif_page::video_gif},
      {"player_open", Async, {{"path", String}}, None, player_page::player_open},
      {"player_file", Main, {}, Json, player_page::player_file},
      {"player_there", Async, {}, Json, player_page::player_there},
      {"player_trash", Async, {{"path", String}}, None, player_page::player_trash},
      {"preview_info", Main, {}, Json, card_cmd::preview_info},
      {"preview_pixels", Main, {{"captureId", U64, OPTIONAL}}, Bytes, card_cmd::preview_pixels},
      {"dismiss_preview", Main, {{"captureId", U64, OPTIONAL}}, None, card_cmd::dismiss_preview},
      {"reveal_capture", Main, {}, None, card_cmd::reveal_capture},
      {"open_capture_externally", Main, {}, None, card_cmd::open_capture_externally},
      {"drag_capture", Main, {{"captureId", U64, OPTIONAL}}, None, card_cmd::drag_capture},
      {"edit_capture", Async, {}, None, card_cmd::edit_capture},
      {"capture_text_again", Main, {}, None, card_cmd::capture_text_again},
      {"copy_text_again", Main, {{"captureId", U64}}, None, card_cmd::copy_text_again},
      // Capture library
      {"history_items", Async, {}, Json, history_page::history_items},
      {"history_sizes", Async, {{"paths", StringArray}}, Json, history_page::history_sizes},
      {"history_thumbnail", Async, {{"path", String}}, Bytes, history_page::history_thumbnail},
      {"history_preview", Async, {{"path", String}}, Bytes, history_page::history_preview},
      {"history_open", Async, {{"path", String}}, None, history_page::history_open},
      {"history_copy", Async, {{"path", String}}, None, history_page::history_copy},
      {"history_copy_link", Main, {{"path", String}}, None, history_page::history_copy_link},
      {"history_reveal", Main, {{"path", String}}, None, history_page::history_reveal},
      {"history_play", Main, {{"path", String}}, None, history_page::history_play},
      {"history_drag", Main, {{"path", String}}, None, history_page::history_drag},
      {"history_trash", Async, {{"path", String}}, Json, history_page::history_trash},
      {"history_untrash", Async, {{"token", String}}, None, history_page::history_untrash},
      {"history_folder", Main, {}, Json, history_page::history_folder},
      {"open_captures_folder", Main, {}, None, history_page::open_captures_folder},
      {"language_settings_open", Main, {}, None, history_page::language_settings_open},
      {"pin_capture", Async, {{"captureId", U64}}, None, pin_cmd::pin_capture},
      {"pin_info", Main, {}, Json, pin_cmd::pin_info},
      {"pin_pixels", Main, {}, Bytes, pin_cmd::pin_pixels},
      {"pin_shown", Main, {}, None, pin_cmd::pin_shown},
      {"pin_opacity", Main, {{"opacity", F64}}, Json, pin_cmd::pin_opacity},
      {"pin_resize", Main, {{"width", F64}, {"fx", F64}, {"fy", F64}}, Json, pin_cmd::pin_resize},
      {"pin_copy", Async, {}, None, pin_cmd::pin_copy},
      {"pin_edit", Async, {}, None, pin_cmd::pin_edit},
      {"pin_close", Main, {}, None, pin_cmd::pin_close},
      {"share_capture", Async, {{"captureId", U64, OPTIONAL}, {"at", Any, OPTIONAL}}, Json, share_cmd::share_capture},
      // Annotation editor
      {"editor_info", Main, {{"captureId", U64, OPTIONAL}}, Json, editor_cmd::editor_info},
      {"editor_pixels", Async, {{"captureId", U64, OPTIONAL}}, Bytes, editor_cmd::editor_pixels},
      {"editor_ahead", Main, {}, Json, editor_cmd::editor_ahead},
      {"editor_ahead_pixels", Async, {{"token", U64}}, Bytes, editor_cmd::editor_ahead_pixels},
      {"editor_ahead_is", Main, {{"token", U64}, {"captureId", U64}}, Json, editor_cmd::editor_ahead_is},
      {"editor_take", Main, {{"captureId", U64, OPTIONAL}}, Json, editor_cmd::editor_take},
      {"editor_showing", Main, {{"captureId", U64}}, None, editor_cmd::editor_showing},
      {"editor_asking", Main, {{"asking", Bool}}, None, editor_cmd::editor_asking},
      {"editor_set_dirty", Main, {{"dirty", Bool}}, None, editor_cmd::editor_set_dirty},
      {"editor_close", Main, {}, Json, editor_cmd::editor_close},
      {"editor_save", Async, {}, Json, editor_cmd::editor_save},
      {"editor_copy", Async, {}, None, editor_cmd::editor_copy},
      {"editor_pin", Async, {}, None, editor_cmd::editor_pin},
      {"editor_drag_prepare", Async, {}, Json, editor_cmd::editor_drag_prepare},
      {"editor_drag_start", Main, {{"token", U64}}, None, editor_cmd::editor_drag_start},
      {"editor_find_private", Async, {}, Json, editor_cmd::editor_find_private},
      {"editor_copy_text", Async, {}, Json, editor_cmd::editor_copy_text},
      {"editor_note_ink", Async, {{"code", String}}, Json, editor_cmd::editor_note_ink},
      {"editor_note_cover", Async, {{"style", String}}, None, editor_cmd::editor_note_cover},
      {"editor_paste", Async, {}, Json, editor_cmd::editor_paste},
      {"editor_open_file", Async, {}, Json, editor_cmd::editor_open_file},
      {"upload_capture", Async, {{"captureId", U64, OPTIONAL}}, Json, upload_cmd::upload_capture},
      {"storage_ready", Async, {}, Json, upload_cmd::storage_ready},
      {"editor_upload", Async, {}, Json, upload_cmd::editor_upload},
      {"history_upload", Async, {{"path", String}}, Json, upload_cmd::history_upload},
      {"upload_status", Main, {{"captureId", U64}}, Json, upload_cmd::upload_status},
      {"copy_link", Main, {{"captureId", U64}}, None, upload_cmd::copy_link},
      {"editor_copy_link", Main, {{"captureId", U64}}, None, upload_cmd::editor_copy_link},
      {"backdrops_load", Async, {}, Json, backdrop_cmd::backdrops_load},
      {"backdrops_save", Async, {{"items", Array}}, Json, backdrop_cmd::backdrops_save},
      {"backdrop_picture", Async, {{"id", String}}, Bytes, backdrop_cmd::backdrop_picture},
      {"backdrop_picture_put", Async, {}, Json, backdrop_cmd::backdrop_picture_put},
      {"editor_share", Async, {}, Json, share_cmd::editor_share},
#ifdef KINBOLT_TESTING
      // Test pages only (testing builds)
      {"test_noop", Main, {}, None, shell::test_noop},
      {"test_slow", Async, {{"ms", U64}}, Json, shell::test_slow},
      {"test_hold_main", Main, {{"ms", U64}}, None, shell::test_hold_main},
      {"test_echo", Async, {{"value", Any, OPTIONAL}}, Json, shell::test_echo},
      {"test_bytes", Async, {{"size", U64}, {"seed", U32, OPTIONAL}}, Bytes, shell::test_bytes},
      {"test_raw_echo", Async, {}, Bytes, shell::test_raw_echo},
#endif
  };
  // This hands out a reference to the one list, and the `&` in the return type matters:
  // `app_commands` makes a span of the result, and a span over a returned copy would point at
  // entries destroyed at the end of that statement. As the vector doesn't grow after it is built,
  // its entries don't move, and a pointer to one stays good until static objects are destroyed at
  // exit.
  return list;
}
}  // namespace

// The vector turns into a span here, which is a pointer and a length, so no entry is copied and
// callers can't change one through it. The first call also builds the list. Entries stand grouped
// by subject and not sorted by name (`editor_share` comes after the backdrop commands,
// `share_capture` before the editor's), so a lookup can't rely on alphabetical order. Each name
// occurs once, and a new entry has to keep it so, because the name is what tells one command from
// another. The length depends on the build: `KINBOLT_TESTING` adds six entries at the end.
std::span<const Command> app_commands() { return table(); }

}  // namespace commands
