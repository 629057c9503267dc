/*
 * Asks the user a question in a window of its own and blocks the asking thread until a button
 * index is known. ask publishes the dialog in CURRENT, posts build to the main thread and waits on
 * a channel; the window side fetches its content with dialog_spec, reports through dialog_shown
 * and answers through dialog_answer, all matched by id. If the window cannot be opened or does not
 * report in time, the host's plain alert asks the same question. ONE_AT_A_TIME is taken before
 * CURRENT, and send takes the channel's mutex while holding CURRENT's.
 */
#include "shell/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/activation.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"

namespace dialogs {

// The Linux host (platform/gtk/dialog_host.cpp).
std::shared_ptr<Host> linux_host();

namespace {

// An unbounded channel from the window side to the asker.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Msg> queue;

  void push(Msg msg) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(msg);
    }
    // Notified after the inner scope ends, so the woken asker does not run straight into a mutex
    // that is still held.
    ready.notify_one();
  }
  // The next message, or none when the deadline passed.
  std::optional<Msg> pop_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex);
    if (deadline) {
      // The predicate covers spurious wake-ups and a message queued before the wait began; at the
      // deadline it is tested once more, so a message that just made it is still taken.
      if (!ready.wait_until(lock, *deadline, [&] { return !queue.empty(); })) return std::nullopt;
    } else {
      ready.wait(lock, [&] { return !queue.empty(); });
    }
    Msg msg = queue.front();
    queue.pop_front();
    return msg;
  }
};

// The channel is shared with the ask that made it; the id tells this dialog's messages from those
// of an earlier window.
struct Open {
  std::uint64_t id = 0;
  std::shared_ptr<Channel> sender;
  Dialog dialog;
};

// Held for the whole life of a dialog; guards the last id.
struct OneAtATime {
  std::mutex mutex;
  // Incremented before use, so the first dialog gets 1 and no id repeats within a run.
  std::uint64_t last_id = 0;
};
OneAtATime ONE_AT_A_TIME;

// The dialog on screen. Held only for short reads and writes.
struct Current {
  std::mutex mutex;
  std::optional<Open> open;
};
Current CURRENT;

std::mutex g_host_mutex;
std::shared_ptr<Host> g_host;

std::atomic<std::int64_t> g_first_report_wait_ms{FIRST_REPORT_WAIT.count()};

std::shared_ptr<Host> host() {
  std::lock_guard lock(g_host_mutex);
  // Created at first use, so a host installed earlier through use_host keeps the Linux one from
  // being made. Callers get their own shared pointer, which keeps a host alive even if it is
  // replaced meanwhile.
  if (!g_host) g_host = linux_host();
  return g_host;
}

void clear_current() {
  std::lock_guard lock(CURRENT.mutex);
  CURRENT.open.reset();
}

std::string trim(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

const char* tone_word(Tone tone) {
  switch (tone) {
    case Tone::Warning:
      return "warning";
    case Tone::Error:
      return "error";
    case Tone::Info:
      break;
  }
  return "info";
}

const char* look_word(Look look) {
  switch (look) {
    case Look::Primary:
      return "primary";
    case Look::Plain:
      return "plain";
    case Look::Danger:
      return "danger";
    case Look::Aside:
      break;
  }
  return "aside";
}

Dialog Dialog::notice(Tone tone, std::string icon, std::string title, std::string text) {
  Dialog d;
  d.tone = tone;
  d.icon = std::move(icon);
  d.title = std::move(title);
  d.text = std::move(text);
  d.buttons = {Button{"OK", Look::Primary}};
  // Closing the window and pressing the default key both lead to the single button, so the asker
  // gets 0 either way.
  d.cancel = 0;
  d.default_button = 0;
  return d;
}

nlohmann::ordered_json to_json(const Dialog& d) {
  nlohmann::ordered_json j;
  j["tone"] = tone_word(d.tone);
  j["icon"] = d.icon;
  j["title"] = d.title;
  j["text"] = d.text;
  j["list"] = d.list;
  auto facts = nlohmann::ordered_json::array();
  for (const auto& f : d.facts) {
    nlohmann::ordered_json fact;
    fact["lead"] = f.lead;
    fact["text"] = f.text;
    fact["safe"] = f.safe;
    facts.push_back(std::move(fact));
  }
  j["facts"] = std::move(facts);
  if (d.more) {
    nlohmann::ordered_json more;
    // Only the label goes to the page; the address stays on this side, and dialog_more looks it up
    // by id.
    more["label"] = d.more->label;
    j["more"] = std::move(more);
  } else {
    j["more"] = nullptr;
  }
  auto buttons = nlohmann::ordered_json::array();
  for (const auto& b : d.buttons) {
    nlohmann::ordered_json button;
    button["label"] = b.label;
    button["look"] = look_word(b.look);
    buttons.push_back(std::move(button));
  }
  j["buttons"] = std::move(buttons);
  j["cancel"] = d.cancel;
  j["default"] = d.default_button;
  return j;
}

void use_host(std::shared_ptr<Host> h) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(h);
}

#ifdef KINBOLT_TESTING
void set_first_report_wait_for_tests(std::chrono::milliseconds wait) { g_first_report_wait_ms = wait.count(); }
#endif

void send(std::uint64_t id, Msg msg) {
  std::lock_guard lock(CURRENT.mutex);
  // A message for a dialog that has ended, or for an older id, is dropped here, so a late click
  // cannot answer the next question.
  if (CURRENT.open && CURRENT.open->id == id) CURRENT.open->sender->push(msg);
}

void window_destroyed(std::uint64_t id) { send(id, Msg{Msg::Kind::Closed, 0}); }

std::expected<void, std::string> build(std::uint64_t id) {
  // Runs on the main thread, posted there by ask. Destroying a leftover window may report its own
  // closing, but under the old id, which send ignores.
  auto h = host();
  // A window left from an earlier dialog that would not go away.
  if (h->window_exists()) h->destroy_window();
  activation::request(activation::Policy::Regular);
  return h->open_window(id);
}

void close() {
  auto h = host();
  (void)main_thread::post([h] {
    if (h->window_exists()) h->destroy_window();
  });
  // Waits for the window to be gone, so the next dialog or the alert does not overlap it. The wait
  // is bounded by CLOSE_WAIT, and it also ends when the main thread cannot be asked.
  auto until = std::chrono::steady_clock::now() + CLOSE_WAIT;
  while (std::chrono::steady_clock::now() < until) {
    auto exists = main_thread::call([h] { return h->window_exists(); });
    if (!exists || !*exists) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string fallback_text(const Dialog& d) {
  std::string text = d.text;
  for (const auto& item : d.list) text += "\n" + item;
  for (const auto& fact : d.facts) text += "\n" + fact.lead + " " + fact.text;
  return trim(text);
}

std::vector<std::size_t> fallback_order(const Dialog& d) {
  std::vector<std::size_t> order;
  if (d.buttons.empty()) return order;
  // A default beyond the end is pulled back to the last button. With three buttons and default 2
  // the order is 2, 0, 1; with default 9 it is the same.
  std::size_t first = std::min(d.default_button, d.buttons.size() - 1);
  order.push_back(first);
  for (std::size_t i = 0; i < d.buttons.size(); ++i) {
    if (i != first) order.push_back(i);
  }
  return order;
}

std::size_t fallback(const Dialog& d) {
  auto order = fallback_order(d);
  std::vector<std::string> labels;
  for (auto i : order) labels.push_back(d.buttons[i].label);
  auto h = host();
  auto text = fallback_text(d);
  auto position = main_thread::call([h, &d, &text, &labels] { return h->alert(d.title, text, labels); });
  // The alert gives a position in the reordered labels, not a button index. With the order 2, 0,
  // 1, position 1 means button 0; a failed call, a negative position or one past the end counts as
  // cancel.
  if (!position || *position < 0 || static_cast<std::size_t>(*position) >= order.size()) return d.cancel;
  return order[static_cast<std::size_t>(*position)];
}

std::size_t ask(Dialog dialog) {
  // Waiting here would block the very loop that has to build the window, so the main thread goes
  // straight to the alert, without taking a turn.
  if (main_thread::is_current()) {
    diag::log("dialog \"" + dialog.title + "\" was asked on the main thread");
    return fallback(dialog);
  }
  // Held until the answer is returned, alert included, so other askers queue up behind this
  // dialog.
  std::unique_lock turn(ONE_AT_A_TIME.mutex);
  std::uint64_t id = ++ONE_AT_A_TIME.last_id;

  auto channel = std::make_shared<Channel>();
  {
    std::lock_guard lock(CURRENT.mutex);
    // Published before build is posted, since the page may ask for its content as soon as the
    // window opens.
    CURRENT.open = Open{id, channel, dialog};
  }

  auto alert_path = [&] {
    // Cleared before the window is closed, so the closing message it causes finds no open dialog.
    clear_current();
    close();
    return fallback(dialog);
  };

  bool posted = main_thread::post([id] {
    if (auto built = build(id); !built) {
      diag::log("dialog: could not open (" + built.error() + "); the system alert stands in");
      // Wakes the asker at once, so a failed build does not cost the full first-report wait.
      send(id, Msg{Msg::Kind::Closed, 0});
    }
  });
  if (!posted) return alert_path();

  auto wait = std::chrono::milliseconds(g_first_report_wait_ms.load());
  auto first = channel->pop_until(std::chrono::steady_clock::now() + wait);
  std::optional<std::size_t> answer;
  if (!first) {
    diag::log(fmt::format("dialog: not drawn within {}s; the system alert stands in", wait.count() / 1000.0));
    return alert_path();
  }
  switch (first->kind) {
    case Msg::Kind::Closed:
      return alert_path();
    case Msg::Kind::Answer:
      // A bad index as the first report suggests a window that does not work, so the alert takes
      // over; once the window has been shown, a bad index is merely ignored.
      if (first->index >= dialog.buttons.size()) return alert_path();
      answer = first->index;
      break;
    case Msg::Kind::Shown:
      while (!answer) {
        // No deadline from here on: the user may take as long as they like. A repeated Shown just
        // goes round the loop again.
        auto next = channel->pop_until(std::nullopt);
        if (!next || next->kind == Msg::Kind::Closed) {
          answer = dialog.cancel;
        } else if (next->kind == Msg::Kind::Answer && next->index < dialog.buttons.size()) {
          answer = next->index;
        }
      }
      break;
  }

  clear_current();
  close();
  // The cancel index comes from the caller and may lie outside the buttons, for example when there
  // are none; the log then gets an empty label.
  std::string label = *answer < dialog.buttons.size() ? dialog.buttons[*answer].label : std::string();
  diag::log("dialog \"" + dialog.title + "\": " + label);
  return *answer;
}

void show(Dialog dialog, std::function<void(std::size_t)> then) {
  threads::spawn_detached("dialog", [dialog = std::move(dialog), then = std::move(then)]() mutable {
    auto index = ask(std::move(dialog));
    // Runs on the spawned thread, so a callback that touches windows must post to the main thread
    // itself.
    if (then) then(index);
  });
}

double clamp_height(double height_pt) {
  // NaN would pass through std::clamp unchanged, so it is caught first, along with the infinities.
  // Otherwise 240.2 gives 241, 50 gives 120 and 900 gives 600.
  if (!std::isfinite(height_pt)) return START_HEIGHT_PT;
  return std::ceil(std::clamp(height_pt, 120.0, 600.0));
}

std::expected<nlohmann::ordered_json, std::string> dialog_spec(std::uint64_t id) {
  std::lock_guard lock(CURRENT.mutex);
  if (!CURRENT.open || CURRENT.open->id != id) return std::unexpected(std::string("that dialog has gone"));
  return to_json(CURRENT.open->dialog);
}

std::expected<void, std::string> dialog_shown(std::uint64_t id, double height_pt) {
  {
    std::lock_guard lock(CURRENT.mutex);
    // The lock ends with this block, because send below takes the same mutex again and would
    // deadlock.
    if (!CURRENT.open || CURRENT.open->id != id) return std::unexpected(std::string("that dialog has gone"));
  }
  auto h = host();
  if (!h->window_exists()) return std::unexpected(std::string("no dialog window"));
  // Sized and centred while still hidden, so the window does not jump on screen. An error here or
  // from show skips the Shown report, which leaves ask to fall back when its wait runs out.
  if (auto sized = h->set_inner_size(WIDTH_PT, clamp_height(height_pt)); !sized) return std::unexpected(sized.error());
  (void)h->centre();
  if (auto shown = h->show(); !shown) return std::unexpected(shown.error());
  (void)h->focus();
  send(id, Msg{Msg::Kind::Shown, 0});
  return {};
}

void dialog_answer(std::uint64_t id, std::uint64_t index) {
  // The index is passed on unchecked; ask compares it with the number of buttons.
  send(id, Msg{Msg::Kind::Answer, static_cast<std::size_t>(index)});
}

std::expected<void, std::string> dialog_more(std::uint64_t id) {
  std::string url, shown;
  {
    std::lock_guard lock(CURRENT.mutex);
    if (!CURRENT.open || CURRENT.open->id != id || !CURRENT.open->dialog.more) {
      return std::unexpected(std::string("Couldn’t open the link."));
    }
    // Copied so that the browser is started without holding the lock. No message is sent, so the
    // dialog stays open and still waits for its answer.
    url = CURRENT.open->dialog.more->url;
    shown = CURRENT.open->dialog.more->shown;
  }
  if (auto opened = host()->open_url(url); !opened) {
    diag::log("the dialog's link did not open: " + opened.error());
    return std::unexpected("Couldn’t open your browser. Visit " + shown + ".");
  }
  return {};
}

}  // namespace dialogs
