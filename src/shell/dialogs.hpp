// The application's own dialog: one window at a time whose page draws a badge, a title, text,
// a list, facts, an optional link and a row of buttons. Workers block on `ask` until a button is
// chosen; `show` waits on a thread of its own and calls back. When the page does not draw within
// five seconds, the window cannot be built or the question comes from the main thread, the system
// alert stands in, so every question gets an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dialogs {

enum class Tone : std::uint8_t { Warning, Error, Info };
enum class Look : std::uint8_t { Primary, Plain, Danger, Aside };

const char* tone_word(Tone tone);
const char* look_word(Look look);

struct Button {
  std::string label;
  Look look = Look::Plain;
};

struct Fact {
  std::string lead;  // drawn bold
  std::string text;
  bool safe = false;  // a lock instead of a dot
};

// A link under the text. The address stays in the core; the page only sees the label.
struct More {
  std::string label;
  std::string url;
  std::string shown;  // a short form of the address for the failure message
};

struct Dialog {
  std::string title;
  std::string text;
  std::vector<std::string> list;
  std::vector<Fact> facts;
  std::vector<Button> buttons;  // at least one
  std::optional<More> more;
  std::string icon;
  std::size_t cancel = 0;          // Escape, or the window closed without a choice
  std::size_t default_button = 0;  // Return; first in the system alert
  Tone tone = Tone::Info;

  // One "OK" button that is both cancel and default. Logs nothing.
  static Dialog notice(Tone tone, std::string icon, std::string title, std::string text);
};

// The form the page receives from `dialog_spec`; the link's address is left out.
nlohmann::ordered_json to_json(const Dialog& dialog);

// What the window side tells the waiting asker.
struct Msg {
  enum class Kind { Shown, Answer, Closed };
  Kind kind = Kind::Closed;
  std::size_t index = 0;  // for Answer
};

// The window side of the dialogs: the dialog window, the system alert and the browser. Every
// method except `open_url` runs on the main thread. The Linux implementation drives the web
// shell's window labelled "dialog"; tests give their own.
class Host {
 public:
  virtual ~Host() = default;
  // Creates the hidden dialog window showing "dialog.html?id={id}". When that window is
  // destroyed, the host calls `window_destroyed(id)`.
  virtual std::expected<void, std::string> open_window(std::uint64_t id) = 0;
  virtual bool window_exists() = 0;
  virtual void destroy_window() = 0;
  virtual std::expected<void, std::string> set_inner_size(double width_pt, double height_pt) = 0;
  virtual std::expected<void, std::string> centre() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  // The system alert: buttons in order, the first the default; gives the chosen position.
  virtual int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) = 0;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// The host every dialog uses from now on (start-up installs the Linux one).
void use_host(std::shared_ptr<Host> host);

inline constexpr double WIDTH_PT = 380;
inline constexpr double START_HEIGHT_PT = 200;
inline constexpr double CORNER_RADIUS_PT = 14;
inline constexpr std::chrono::milliseconds FIRST_REPORT_WAIT{5000};
inline constexpr std::chrono::milliseconds CLOSE_WAIT{2000};

// Shows the dialog and blocks until it has an answer: the index of the chosen button.
std::size_t ask(Dialog dialog);

// Runs `ask` on a thread of its own and hands the index to `then` there; returns at once.
void show(Dialog dialog, std::function<void(std::size_t index)> then);

// Passes a message to the asker of dialog `id` when that dialog is the one open.
void send(std::uint64_t id, Msg msg);

// Main thread: opens the dialog window for `id`.
std::expected<void, std::string> build(std::uint64_t id);

// The dialog window went away (the host calls this from its destroy handler).
void window_destroyed(std::uint64_t id);

// Destroys the dialog window and waits until it is gone, at most two seconds.
void close();

// The system alert in place of the dialog window; gives the chosen index (cancel when lost).
std::size_t fallback(const Dialog& dialog);

// The alert's informative text and its button order (the default first).
std::string fallback_text(const Dialog& dialog);
std::vector<std::size_t> fallback_order(const Dialog& dialog);

// The page's commands.
std::expected<nlohmann::ordered_json, std::string> dialog_spec(std::uint64_t id);
std::expected<void, std::string> dialog_shown(std::uint64_t id, double height_pt);
void dialog_answer(std::uint64_t id, std::uint64_t index);
std::expected<void, std::string> dialog_more(std::uint64_t id);

// The window height for the page's reported card height: 120…600, rounded up; 200 when the
// report is not a finite number.
double clamp_height(double height_pt);

#ifdef KINBOLT_TESTING
// Shortens the wait for the page's first report.
void set_first_report_wait_for_tests(std::chrono::milliseconds wait);
#endif

}  // namespace dialogs
