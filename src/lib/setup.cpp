#include "lib/setup.hpp"

#include <sys/utsname.h>

#include "app_config.hpp"
#include "capture/output.hpp"
#include "capture/state.hpp"
#include "platform/gtk/clipboard.hpp"
#include "settings/store.hpp"
#include "shell/activation.hpp"
#include "shell/diag.hpp"
#include "util/folders.hpp"

namespace setup {

std::string start_line() {
  struct utsname u{};
  std::string system = ::uname(&u) == 0 ? std::string("Linux ") + u.release : std::string("Linux");
  return "kinbolt " + std::string(app_config::VERSION) + " starting on " + system;
}

namespace {
std::expected<void, std::string> setup_step() {
  activation::request(activation::Policy::Accessory);
  // Before anything reads the settings.
  settings::adopt_sandboxed_settings();
  diag::log(start_line());
  if (auto config = folders::config_dir()) {
    (void)diag::note_start(*config, app_config::VERSION);
  }
  capture::manage_state();
  output::set_clipboard_writer(platform::gtk::clipboard_writer());
  output::clear_drag_files();
  return {};
}

bool on_exit_requested(std::optional<int> code) {
  // Closing the last window never ends a tray application.
  return code.has_value();
}

void on_final_exit() {
  platform::gtk::store_clipboard();
  output::clear_drag_files();
  diag::note_clean_exit();
}
}  // namespace

webshell::RunEvents run_events() {
  return webshell::RunEvents{
      setup_step,
      [] { diag::log("second instance launched — focusing settings instead"); },
      on_exit_requested,
      on_final_exit,
  };
}

}  // namespace setup
