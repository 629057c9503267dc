/*
 * Turns accelerator texts into modifier bits and keysyms, grabs them through the shortcut service
 * and routes presses to actions. `plan` checks a whole section before anything is grabbed, and
 * both `register_at_launch` and `apply` start with it: the first keeps whatever the service
 * accepts, the second gives everything up at the first refusal. Both fill `State::active`, which
 * `action_for` searches on a press, so a grab without an entry there runs no action. `install`
 * must come before `state`.
 */
#include "shell/hotkeys.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "settings/store.hpp"
#include "shell/actions.hpp"
#include "diag/diag.hpp"

namespace hotkeys {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking the byte as unsigned char matters: a negative char passed to tolower is undefined
  // behaviour.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The result is a view into the caller's characters and lives only as long as they do. Text of
// spaces alone gives an empty view.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces, so there is always one piece more than there are plus signs: "Ctrl++" gives
// "Ctrl", "" and "". `parse` needs them to refuse such text.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto at = text.find('+', start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// No value means "not a modifier" rather than an error; `parse` then tries the piece as a key.
std::optional<std::uint32_t> modifier_of(std::string_view piece) {
  auto w = lower(piece);
  if (w == "shift") return SHIFT;
  if (w == "ctrl" || w == "control") return CONTROL;
  if (w == "alt" || w == "option") return ALT;
  if (w == "cmd" || w == "command" || w == "super") return SUPER;
  // The PC mapping: the Command key of an accelerator text is Control here.
  if (w == "cmdorctrl" || w == "cmdorcontrol" || w == "commandorctrl" || w == "commandorcontrol") return CONTROL;
  return std::nullopt;
}

struct NamedKey {
  std::string_view name;  // lower case
  std::uint32_t keysym;
};

// `key_of` compares against a lower-cased name, so an entry with a capital letter would never
// match.
constexpr NamedKey NAMED_KEYS[] = {
    {"space", 0x20},       {"tab", 0xff09},         {"enter", 0xff0d},     {"return", 0xff0d},  {"escape", KEY_ESCAPE},
    {"esc", KEY_ESCAPE},   {"backspace", 0xff08},   {"delete", 0xffff},    {"insert", 0xff63},  {"home", 0xff50},
    {"end", 0xff57},       {"pageup", 0xff55},      {"pagedown", 0xff56},  {"left", 0xff51},    {"up", 0xff52},
    {"right", 0xff53},     {"down", 0xff54},        {"arrowleft", 0xff51}, {"arrowup", 0xff52}, {"arrowright", 0xff53},
    {"arrowdown", 0xff54}, {"printscreen", 0xff61},
};

std::optional<std::uint32_t> key_of(std::string_view name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c >= '0' && c <= '9') return c;
    // Both cases of a letter give the lower-case keysym, so "A" equals "a"; Shift is carried only
    // by its modifier bit.
    if (std::isalpha(c)) return static_cast<std::uint32_t>(std::tolower(c));
    // The punctuation keys the shortcut recorder writes; their keysyms are their ASCII codes.
    if (std::string_view("\\/.,-=[]`;'").find(static_cast<char>(c)) != std::string_view::npos) return c;
    return std::nullopt;
  }
  auto w = lower(name);
  // At most two digits pass, which keeps stoi in range. "F5" gives 0xffbe + 4 = 0xffc2, while "F0"
  // and "F25" are refused below.
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f' && std::all_of(w.begin() + 1, w.end(), ::isdigit)) {
    int n = std::stoi(w.substr(1));
    if (n >= 1 && n <= 24) return 0xffbe + static_cast<std::uint32_t>(n - 1);
    return std::nullopt;
  }
  // One keypad digit: "Num7" gives 0xffb0 + 7 = 0xffb7.
  if (w.size() == 4 && w.starts_with("num") && std::isdigit(static_cast<unsigned char>(w[3]))) {
    return 0xffb0 + static_cast<std::uint32_t>(w[3] - '0');
  }
  for (const auto& k : NAMED_KEYS) {
    if (k.name == w) return k.keysym;
  }
  return std::nullopt;
}

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// Null until `install` runs.
std::unique_ptr<State> g_state;

void log_refusal(const Planned& p, const std::string& error, std::string_view tail) {
  diag::log("'" + p.text + "' could not be registered for " + std::string(p.field) + " (" + error + ")" +
            std::string(tail));
}

}  // namespace

// Modifiers may come in any order and repeat, since their bits are ORed, but one key must stand
// last. "CmdOrCtrl+Shift+2" gives modifiers 2 | 1 = 3 and key 0x32; "Ctrl+A+Shift" fails because
// "Shift" follows the key.
std::expected<Shortcut, std::string> parse(std::string_view text) {
  auto pieces = split_plus(text);
  // Text without a plus must be a key by itself: "F5" passes with no modifiers, while "Shift" or
  // empty text is an unknown key.
  if (pieces.size() == 1) {
    auto key = key_of(text);
    if (!key) return std::unexpected("unknown key " + in_quotes(text));
    return Shortcut{0, *key};
  }
  Shortcut s;
  bool have_key = false;
  for (auto raw : pieces) {
    auto piece = trim(raw);
    if (piece.empty()) return std::unexpected(std::string("empty part"));
    if (have_key) return std::unexpected(in_quotes(piece) + " comes after the key");
    if (auto mod = modifier_of(piece)) {
      s.modifiers |= *mod;
      continue;
    }
    auto key = key_of(piece);
    if (!key) return std::unexpected("unknown key " + in_quotes(piece));
    s.key = *key;
    have_key = true;
  }
  // Reached by modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return std::unexpected(std::string("no key"));
  return s;
}

// Goes through `FIELDS` in order and stops at the first fault. For an invalid text the parser's
// detail goes to the log, and the caller gets the wording for people.
std::expected<std::vector<Planned>, std::string> plan(const Section& section) {
  std::vector<Planned> planned;
  for (const auto& f : FIELDS) {
    const std::string& text = section.*(f.text);
    auto parsed = parse(text);
    std::optional<std::string> fault;
    if (!parsed) {
      fault = parsed.error();
    } else if (parsed->modifiers == 0 && parsed->key == KEY_ESCAPE) {
      // A grab of Escape alone would take Escape from every other application.
      fault = "Escape alone is kept for cancelling";
    }
    if (fault) {
      diag::log(std::string(f.field) + " shortcut " + in_quotes(text) + " is not valid: " + *fault);
      return std::unexpected("The shortcut for \"" + std::string(f.label) +
                             "\" isn't a valid combination. Choose another.");
    }
    // Comparing with the earlier entries covers every pair. The parsed forms are compared, so
    // "Ctrl+A" and "control+a" clash although the texts differ.
    for (const auto& earlier : planned) {
      if (earlier.shortcut == *parsed) {
        return std::unexpected("\"" + std::string(f.label) + "\" and \"" + std::string(earlier.label) +
                               "\" can't use the same shortcut. Choose another for one of them.");
      }
    }
    planned.push_back(Planned{text, f.field, f.label, *parsed});
  }
  return planned;
}

// Works on the text itself, not on a parsed shortcut. Unlike `modifier_of` it matches exact
// spelling, so "ctrl" comes out unchanged as if it were a key.
std::string describe_for(std::string_view text, System system) {
  bool mac = system == System::MacOs;
  std::string out;
  bool first = true;
  for (auto piece : split_plus(text)) {
    if (piece.empty()) continue;
    std::string word;
    if (piece == "Cmd" || piece == "Meta" || piece == "Super" || piece == "Command") {
      word = mac ? "⌘" : "Super";
    } else if (piece == "CmdOrCtrl" || piece == "CmdOrControl" || piece == "CommandOrCtrl" ||
               piece == "CommandOrControl") {
      word = mac ? "⌘" : "Ctrl";
    } else if (piece == "Ctrl" || piece == "Control") {
      word = mac ? "⌃" : "Ctrl";
    } else if (piece == "Alt" || piece == "Option") {
      word = mac ? "⌥" : "Alt";
    } else if (piece == "Shift") {
      word = mac ? "⇧" : "Shift";
    } else {
      word = std::string(piece);
    }
    if (!first && !mac) out += "+";
    out += word;
    first = false;
  }
  return out;
}

std::string describe(std::string_view text) { return describe_for(text, System::Other); }

std::optional<std::string> launch_notice(const std::vector<Refused>& refused) {
  if (refused.empty()) return std::nullopt;
  if (refused.size() == 1) {
    return "Another app is using " + refused[0].keys +
           ", so it does nothing right now. Choose another combination in Settings.";
  }
  std::string list;
  // Stops before the last entry, which is joined by "and": keys A, B and C read "A, B and C".
  for (std::size_t i = 0; i + 1 < refused.size(); ++i) {
    if (i > 0) list += ", ";
    list += refused[i].keys;
  }
  list += " and " + refused.back().keys;
  return "Another app is using " + list + ", so those do nothing right now. Choose other combinations in Settings.";
}

// The state holds a reference to `service`, which must outlive it. A second call destroys the
// earlier state and leaves references obtained from `state` dangling.
void install(ShortcutService& service) { g_state = std::make_unique<State>(service); }
State& state() {
  if (!g_state) diag::panic("the global shortcuts were used before the application was built");
  return *g_state;
}
bool installed() { return g_state != nullptr; }

std::vector<Refused> register_at_launch(State& state, const Section& section) {
  bool defaults = false;
  auto planned = plan(section);
  if (!planned) {
    diag::log("saved hotkeys rejected (" + planned.error() + "); using the defaults");
    // One bad entry drops the whole saved section, because `plan` returns no partial result.
    planned = plan(Section{});
    defaults = true;
    if (!planned) diag::panic("the standard shortcuts do not plan: " + planned.error());
  }
  // `restore_hotkeys` and `resume` also come through here, so grabs of an earlier set may still be
  // held and must go first.
  state.service.unregister_all();
  // The new lists are built locally, so none of the state's locks is held during the service
  // calls.
  std::vector<std::pair<Shortcut, std::string_view>> active;
  std::vector<Refused> refused;
  for (const auto& p : *planned) {
    if (auto done = state.service.register_shortcut(p.shortcut); done) {
      // `field` views a string literal from `FIELDS`, so it stays valid after `planned` is gone.
      active.emplace_back(p.shortcut, p.field);
    } else {
      log_refusal(p, done.error(), "; the others still work");
      refused.push_back(Refused{std::string(p.field), describe(p.text)});
    }
  }
  {
    std::lock_guard lock(state.active_mutex);
    state.active = std::move(active);
  }
  {
    std::lock_guard lock(state.defaults_mutex);
    state.using_defaults = defaults;
  }
  {
    std::lock_guard lock(state.refused_mutex);
    state.refused = refused;
  }
  return refused;
}

void restore_hotkeys(State& state, const Section& section) { (void)register_at_launch(state, section); }

// A section that does not plan changes nothing. A refusal by the service, however, leaves no
// shortcut registered at all, so the caller has to use `restore_hotkeys` to get the saved ones
// back.
std::expected<void, std::string> apply(State& state, const Section& section) {
  auto planned = plan(section);
  if (!planned) return std::unexpected(planned.error());
  state.service.unregister_all();
  {
    // Emptied before the first new grab, so a press arriving meanwhile cannot run an action of the
    // old section.
    std::lock_guard lock(state.active_mutex);
    state.active.clear();
  }
  for (const auto& p : *planned) {
    if (auto done = state.service.register_shortcut(p.shortcut); !done) {
      // Also releases what this loop has already grabbed: when the fourth is refused, the first
      // three go too.
      state.service.unregister_all();
      log_refusal(p, done.error(), "");
      auto keys = describe(p.text);
      // Depends on the wording `ShortcutService` promises for a combination held elsewhere; a
      // changed text would fall through to the general message.
      if (done.error().find("already registered") != std::string::npos) {
        return std::unexpected("Another app is already using " + keys + ", so it can't be the shortcut for \"" +
                               std::string(p.label) + "\". Choose another combination.");
      }
      return std::unexpected(keys + " can't be used as the shortcut for \"" + std::string(p.label) +
                             "\". Choose another combination.");
    }
  }
  {
    std::lock_guard lock(state.active_mutex);
    state.active.clear();
    for (const auto& p : *planned) state.active.emplace_back(p.shortcut, p.field);
  }
  {
    std::lock_guard lock(state.refused_mutex);
    state.refused.clear();
  }
  {
    // A successful change also ends a suspension, so a later `resume` returns without registering
    // again.
    std::lock_guard lock(state.suspended_mutex);
    state.suspended = false;
  }
  {
    std::lock_guard lock(state.defaults_mutex);
    state.using_defaults = false;
  }
  return {};
}

void hotkeys_suspend(State& state) {
  // Held to the end, so `resume` cannot clear the flag and register while the old grabs are still
  // being released.
  std::lock_guard lock(state.suspended_mutex);
  if (state.suspended) return;
  state.suspended = true;
  state.service.unregister_all();
  std::lock_guard active_lock(state.active_mutex);
  state.active.clear();
}

void resume(State& state) {
  {
    // The flag is cleared before registering, so a second `resume` does nothing, and the lock is
    // dropped before the slower service calls.
    std::lock_guard lock(state.suspended_mutex);
    if (!state.suspended) return;
    state.suspended = false;
  }
  (void)register_at_launch(state, saved_section());
}

std::vector<Refused> hotkeys_unavailable(State& state) {
  std::lock_guard lock(state.refused_mutex);
  return state.refused;
}

bool using_defaults(State& state) {
  std::lock_guard lock(state.defaults_mutex);
  return state.using_defaults;
}

bool suspended(State& state) {
  std::lock_guard lock(state.suspended_mutex);
  return state.suspended;
}

std::optional<std::string_view> action_for(State& state, const Shortcut& pressed) {
  std::lock_guard lock(state.active_mutex);
  for (const auto& [shortcut, field] : state.active) {
    // Modifiers must match exactly: Ctrl+Shift+2 does not trigger an entry for Ctrl+2.
    if (shortcut == pressed) return field;
  }
  return std::nullopt;
}

void on_global_shortcut(State& state, const Shortcut& pressed, PressState press) {
  if (press == PressState::Released) return;
  // `plan` refuses Escape alone, so `action_for` would find nothing for it; it is handled here.
  // The overlay has first claim, then a running countdown.
  if (pressed.modifiers == 0 && pressed.key == KEY_ESCAPE) {
    if (actions::overlay_takes_escape()) return;
    // Read before cancelling, so that the log can tell a recording countdown (2) from a delayed
    // capture (1).
    int running = actions::countdown_running();
    if (running == 0) return;
    actions::cancel_countdown();
    if (running == 2) {
      diag::log("recording countdown: cancelled, nothing recorded");
    } else if (running == 1) {
      diag::log("delayed capture: cancelled");
    }
    return;
  }
  if (auto field = action_for(state, pressed)) actions::run_shortcut(*field);
}

Section saved_section() { return settings::load().hotkeys; }

}  // namespace hotkeys
