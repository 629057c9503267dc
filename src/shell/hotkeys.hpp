// The six global shortcuts: reading accelerator texts, planning and registering them with the
// global-shortcut service, suspending them while the settings page records a new one, and
// handling every press.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/document.hpp"

namespace hotkeys {

// Modifier bits of a parsed shortcut.
enum Modifier : std::uint32_t {
  SHIFT = 1u << 0,
  CONTROL = 1u << 1,
  ALT = 1u << 2,
  SUPER = 1u << 3,
};

// A parsed combination. The key code is the X keysym of the key, so the platform layer needs
// no table of its own.
struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  std::uint32_t id() const { return (modifiers << 16) | key; }
  bool operator==(const Shortcut&) const = default;
};

inline constexpr std::uint32_t KEY_ESCAPE = 0xff1b;

// Reads an accelerator text ("CmdOrCtrl+Shift+2"). The error is the parser's description of
// the fault, for the log.
std::expected<Shortcut, std::string> parse(std::string_view text);

// The `hotkeys` section of the settings: six accelerator texts.
using Section = settings::Hotkeys;

// One of the six shortcuts, in their fixed order.
struct Field {
  std::string_view field;  // key of the section and id of the action
  std::string_view label;  // names the shortcut in messages
  std::string Section::*text;
};

inline constexpr std::array<Field, 6> FIELDS = {{
    {"capture_area", "Capture area", &Section::capture_area},
    {"record_area", "Record area", &Section::record_area},
    {"capture_fullscreen", "Capture full screen", &Section::capture_fullscreen},
    {"capture_delayed", "Capture after a delay", &Section::capture_delayed},
    {"capture_previous", "Repeat last area", &Section::capture_previous},
    {"capture_text", "Capture text (OCR)", &Section::capture_text},
}};

struct Planned {
  std::string text;
  std::string_view field;
  std::string_view label;
  Shortcut shortcut;
};

// A shortcut the system would not register. JSON: {"field": …, "keys": …}.
struct Refused {
  std::string field;
  std::string keys;
  bool operator==(const Refused&) const = default;
};

// The six shortcuts ready for registration, or the message for people that refuses them.
// Registers nothing.
std::expected<std::vector<Planned>, std::string> plan(const Section& section);

enum class System { MacOs, Other };

// The combination written for people: "Ctrl+Shift+2" here, "⌘⇧2" on macOS.
std::string describe_for(std::string_view text, System system);
std::string describe(std::string_view text);

// The notice naming the shortcuts another application holds; none for an empty list.
std::optional<std::string> launch_notice(const std::vector<Refused>& refused);

enum class PressState { Pressed, Released };

// The global-shortcut service of the platform: grabs combinations for the whole desktop.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  // Grabs one combination. A combination another application holds fails with an error
  // whose text contains "already registered".
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  // Releases every combination this application grabbed. Never fails.
  virtual void unregister_all() = 0;
};

// What is registered, what was refused, and the two switches; each behind its own lock.
// Only `hotkeys_suspend` holds two locks at once: `suspended_mutex`, then `active_mutex`.
struct State {
  explicit State(ShortcutService& s) : service(s) {}
  ShortcutService& service;

  std::mutex active_mutex;
  std::vector<std::pair<Shortcut, std::string_view>> active;
  std::mutex refused_mutex;
  std::vector<Refused> refused;
  std::mutex defaults_mutex;
  bool using_defaults = false;
  std::mutex suspended_mutex;
  bool suspended = false;
};

// The process's shortcuts, made when the application is built; the service calls
// `on_global_shortcut` with the process state for every press.
void install(ShortcutService& service);
State& state();
bool installed();

// Registers a section as at launch: falls back to the standard section when it does not
// plan; registers what it can and lists the rest.
std::vector<Refused> register_at_launch(State& state, const Section& section);

// Puts a saved section back after a refused change or a failed save.
void restore_hotkeys(State& state, const Section& section);

// Registers a changed section, all or nothing; gives the message for people on refusal.
std::expected<void, std::string> apply(State& state, const Section& section);

// Switches every shortcut off while the settings page records a combination.
void hotkeys_suspend(State& state);

// Ends a suspension: registers the saved section again. Nothing without a suspension.
void resume(State& state);

// A copy of the refusals of the last registration at launch.
std::vector<Refused> hotkeys_unavailable(State& state);

bool using_defaults(State& state);
bool suspended(State& state);

// The field of the registered shortcut equal to the pressed one.
std::optional<std::string_view> action_for(State& state, const Shortcut& pressed);

// The one handler of every press of a registered combination.
void on_global_shortcut(State& state, const Shortcut& pressed, PressState press);

// The saved section, read afresh.
Section saved_section();

}  // namespace hotkeys
