/*
 * Checks which commands a window label may call by holding the built-in permission table against a
 * second list kept here by hand. PAGE_COMMANDS and SHARED give the expected grants, LABELS gives
 * sample labels, and the main test asks acl::check about every pairing of those labels with the
 * known commands. The other tests pin glob matching, the totals and shape of the table, the
 * refusal of remote pages, the address scope of the opener command and the error for an undefined
 * permission. A changed grant in the permission document needs the same change here, and often new
 * totals in the shape test.
 */
#include "webshell/acl.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {
// Splits on whitespace, so the adjacent literals in the tables below must keep a space at each
// join or two commands would fuse into one word. Repeated words collapse in the set.
std::set<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// What each window's page may call besides the shared grants, written out independently of
// the permission document.
const std::map<std::string, std::string> PAGE_COMMANDS = {
    {"countdown", "hud_show"},
    {"dialog", "dialog_answer dialog_more dialog_shown dialog_spec"},
    {"editor",
     "backdrop_picture backdrop_picture_put backdrops_load backdrops_save editor_ahead editor_ahead_is "
     "editor_ahead_pixels editor_asking editor_close editor_copy "
     "editor_copy_link editor_copy_text editor_drag_prepare editor_drag_start editor_find_private editor_info "
     "editor_note_cover editor_note_ink editor_open_file editor_paste editor_pin editor_pixels editor_save "
     "editor_set_dirty editor_share editor_showing editor_take editor_upload open_settings storage_ready"},
    {"history",
     "history_copy history_copy_link history_drag history_folder history_items history_open history_preview "
     "history_reveal history_search history_sizes history_thumbnail history_trash history_untrash history_upload "
     "language_settings_open open_captures_folder player_open search_status settings_get video_upload "
     "video_upload_cancel"},
    {"overlay-*",
     "cancel_capture commit_recording commit_selection overlay_copy_color overlay_info overlay_key "
     "overlay_ready overlay_show overlay_standing_by"},
    {"pin-*", "pin_close pin_copy pin_edit pin_info pin_opacity pin_pixels pin_resize pin_shown"},
    {"player",
     "history_copy_link history_reveal open_settings player_file player_there player_trash video_gif video_gif_plan "
     "video_trim video_upload video_upload_cancel video_upload_state video_work_cancel"},
    {"preview",
     "capture_text_again copy_link copy_text_again dismiss_preview drag_capture edit_capture hud_fade_out hud_show "
     "open_settings pin_capture preview_info preview_pixels reveal_capture reveal_log share_capture storage_ready "
     "upload_capture upload_status"},
    {"recorder-bar",
     "discard_recording history_copy_link history_reveal open_settings player_open recorder_dismiss_result "
     "recorder_fit recording_status restart_recording reveal_log stop_recording storage_ready toggle_recording_pause "
     "video_upload video_upload_cancel video_upload_state"},
    {"recording-border", "border_info border_shape recording_status"},
    {"report", "report_copy report_info report_preview report_send"},
    {"settings",
     "audio_inputs choose_save_folder hotkeys_resume hotkeys_suspend hotkeys_unavailable microphone_settings_open "
     "report_open reveal_log settings_get settings_save settings_set_dirty settings_test storage_forget update_action "
     "update_state plugin:opener|open_url"},
    {"update", "update_action update_state"},
    {"welcome", "open_settings welcome_allow welcome_finish welcome_reopen welcome_state welcome_try"},
};

// One app command and twelve plugin commands. They are added to the expected set of a label that
// belongs to a glob; a label with no glob gets none of them.
const std::string SHARED =
    "log_frontend plugin:event|listen plugin:event|unlisten plugin:window|close plugin:window|destroy "
    "plugin:window|hide plugin:window|internal_toggle_maximize plugin:window|is_fullscreen plugin:window|set_focus "
    "plugin:window|set_title plugin:window|show plugin:window|start_dragging plugin:window|title";

// A label for each glob, and the glob it belongs to (empty: none).
const std::vector<std::pair<std::string, std::string>> LABELS = {
    {"countdown", "countdown"},
    {"dialog", "dialog"},
    {"editor", "editor"},
    {"history", "history"},
    {"overlay-12-3", "overlay-*"},
    {"overlay-", "overlay-*"},
    {"pin-4", "pin-*"},
    {"player", "player"},
    {"preview", "preview"},
    {"recorder-bar", "recorder-bar"},
    {"recording-border", "recording-border"},
    {"report", "report"},
    {"settings", "settings"},
    {"update", "update"},
    {"welcome", "welcome"},
    {"overlay", ""},
    {"Settings", ""},
    {"pin4", ""},
    {"xpin-4", ""},
    {"editor ", ""},
    {"", ""},
    {"test-1", ""},
};
}  // namespace

// A star may stand for no characters at all, and the pattern must cover the label from its first
// character to its last.
TEST(Acl, GlobsMatchWholeLabelsWithCase) {
  struct Case {
    const char* glob;
    const char* label;
    bool matches;
  };
  // In "aXbYbZc" the first star can take "X" and the second "YbZ", so a "b" inside a star's
  // stretch does no harm. "aXbYbZ" fails because nothing is left to match the closing "c". An
  // empty pattern matches only the empty label.
  for (auto c : std::vector<Case>{{"pin-*", "pin-4", true},
                                  {"pin-*", "pin-", true},
                                  {"pin-*", "pin", false},
                                  {"pin-*", "apin-4", false},
                                  {"overlay-*", "overlay-12-3", true},
                                  {"settings", "Settings", false},
                                  {"settings", "settings2", false},
                                  {"a*b*c", "aXbYbZc", true},
                                  {"a*b*c", "aXbYbZ", false},
                                  {"*", "", true},
                                  {"", "", true},
                                  {"", "x", false}}) {
    EXPECT_EQ(acl::glob_matches(c.glob, c.label), c.matches) << c.glob << " vs " << c.label;
  }
}

// Pins totals, so that a grant added or lost anywhere shows up even if no label in LABELS would
// reveal it.
TEST(Acl, TableHasTheResolvedShape) {
  auto p = acl::builtin();
  const auto& t = p.table;
  EXPECT_TRUE(t.covers_app_commands);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  // The totals fit together: 128 distinct app commands plus 12 shared plugin commands plus the
  // opener command make 141 keys.
  EXPECT_EQ(t.allowed.size(), 141u);
  std::size_t grants = 0;
  for (auto& [k, g] : t.allowed) grants += g.size();
  // Counts grants, not commands: 151 app entries, one for each page that lists a command, plus one
  // grant for each of the 13 plugin commands make 164.
  EXPECT_EQ(grants, 164u);

  const auto& app = p.manifests.at("__app-acl__").permissions;
  // One permission for each of the 14 globs in PAGE_COMMANDS, plus "every-page".
  EXPECT_EQ(app.size(), 15u);
  std::size_t entries = 0;
  std::set<std::string> distinct;
  for (auto& [id, perm] : app) {
    // A command listed by several pages counts once for each page here but only once in
    // `distinct`, which is why 151 and 128 differ.
    entries += perm.commands.size();
    distinct.insert(perm.commands.begin(), perm.commands.end());
    EXPECT_TRUE(std::is_sorted(perm.commands.begin(), perm.commands.end())) << id;
  }
  EXPECT_EQ(entries, 151u);
  EXPECT_EQ(distinct.size(), 128u);
  EXPECT_EQ(app.at("every-page").commands, std::vector<std::string>{"log_frontend"});

  ASSERT_EQ(t.scopes.size(), 1u);
  auto expected_allow = std::vector<nlohmann::json>{nlohmann::json{{"url", "https://kinbolt.app/*"}}};
  EXPECT_EQ(t.scopes.at(1).allow, expected_allow);
  EXPECT_TRUE(t.scopes.at(1).deny.empty());
  // The grant refers to its scope by number: scope_id 1 is the key under which the address pattern
  // was found above.
  const auto& open_url = t.allowed.at("plugin:opener|open_url");
  ASSERT_EQ(open_url.size(), 1u);
  EXPECT_EQ(open_url[0].scope_id, 1u);
  EXPECT_EQ(open_url[0].windows, std::vector<std::string>{"settings"});
  const auto& shared = t.allowed.at("plugin:window|close");
  ASSERT_EQ(shared.size(), 1u);
  // A shared command has a single grant that names all 14 window patterns, while an app command
  // used by several pages has one grant for each page. That is why the next two lines expect 5 and
  // 3 grants.
  EXPECT_EQ(shared[0].windows.size(), 14u);
  EXPECT_EQ(t.allowed.at("open_settings").size(), 5u);
  EXPECT_EQ(t.allowed.at("history_copy_link").size(), 3u);
}

// Compares in both directions: a missing grant fails as well as one too many, since the answer
// must equal membership in the expected set.
TEST(Acl, EveryLabelMayCallExactlyItsPagesCommands) {
  auto p = acl::builtin();
  std::set<std::string> keys;
  for (auto& [k, g] : p.table.allowed) keys.insert(k);
  // Keys the table must not grant to these labels. They include near misses by case and by a
  // trailing space, which would pass if the lookup folded or trimmed its key.
  for (auto extra : {"start_capture", "start_fullscreen_capture", "open_capture_externally", "history_play",
                     "plugin:event|emit", "plugin:event|emit_to", "plugin:window|set_size",
                     "plugin:webview|set_webview_background_color", "Log_frontend", "log_frontend ", "nope"}) {
    keys.insert(extra);
  }
  auto shared = words(SHARED);
  for (auto& [label, glob] : LABELS) {
    std::set<std::string> expected;
    // A label without a glob keeps an empty expected set, so even the shared commands must be
    // refused to it.
    if (!glob.empty()) {
      expected = words(PAGE_COMMANDS.at(glob));
      expected.insert(shared.begin(), shared.end());
    }
    for (auto& key : keys) {
      auto r = acl::check(p.table, key, label, label, acl::Origin::Local);
      EXPECT_EQ(r.has_value(), expected.contains(key)) << label << " × " << key;
      // The refusal repeats the key exactly as it was asked for, including odd case or a trailing
      // space.
      if (!r) {
        EXPECT_EQ(r.error(), "Command " + key + " not allowed by ACL");
      }
    }
  }
}

// The same three commands are granted to "pin-4" when the origin is local, so the origin alone
// causes these refusals.
TEST(Acl, RemotePagesMayCallNothing) {
  auto p = acl::builtin();
  for (auto key : {"log_frontend", "plugin:window|close", "pin_copy"}) {
    EXPECT_FALSE(acl::check(p.table, key, "pin-4", "pin-4", acl::Origin::Remote)) << key;
  }
}

// Takes the scopes from a granted check and applies them to addresses, the two steps needed before
// an address may be opened: being allowed the command does not yet admit the address.
TEST(Acl, OpenerScopeAdmitsOnlyTheProductSite) {
  auto p = acl::builtin();
  auto allowed = acl::check(p.table, "plugin:opener|open_url", "settings", "settings", acl::Origin::Local);
  ASSERT_TRUE(allowed);
  ASSERT_EQ(allowed->scopes.size(), 1u);
  struct Case {
    const char* url;
    bool program;
    bool ok;
  };
  // The pattern ends in a slash and a star, so the slash after the host is required: the bare host
  // fails, and so does a longer host name that merely begins with the right one. The scheme must
  // match too, and the pattern must match from the start, not somewhere inside the address. A true
  // `program` refuses even an address that is otherwise admitted.
  for (auto c : std::vector<Case>{{"https://kinbolt.app/privacy", false, true},
                                  {"https://kinbolt.app/help/a/b?x=1", false, true},
                                  {"https://kinbolt.app/", false, true},
                                  {"http://kinbolt.app/privacy", false, false},
                                  {"https://kinbolt.app", false, false},
                                  {"https://kinbolt.app.evil.example/", false, false},
                                  {"https://example.com/https://kinbolt.app/", false, false},
                                  {"https://kinbolt.app/privacy", true, false}}) {
    EXPECT_EQ(acl::url_in_scopes(allowed->scopes, c.url, c.program), c.ok) << c.url;
  }
}

// The document defines "a-page" while its capability asks for "b-page". The mistake comes back as
// an error value naming the permission, and no table is built.
TEST(Acl, UnknownPermissionFailsTheBuild) {
  nlohmann::json doc = {{"pages", {{"a-page", {"x"}}}},
                        {"capabilities", {{{"id", "c"}, {"windows", {"a"}}, {"permissions", {"b-page"}}}}}};
  auto built = acl::from_document(doc, "https://kinbolt.app/");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "unknown permission: b-page");
}
