// The dialog's window side on Linux: the web shell's window labelled "dialog", the GTK
// message box as the system alert, and the default browser through GIO.
#include "platform/alert.hpp"
#include "platform/opener.hpp"
#include "platform/window_look.hpp"
#include "shell/dialogs.hpp"
#include "shell/hud_window.hpp"
#include "webshell/windows.hpp"

namespace dialogs {
namespace {

// The shell finds windows by this label, so each call below looks the window up again and no
// native handle is kept between calls.
constexpr std::string_view LABEL = "dialog";

// Holds no window, only the id of the dialog last opened and whether the destroy observer is in
// place.
class LinuxHost final : public Host {
 public:
  // The window is opened hidden, so sizing, centring and rounding happen before it can be seen; it
  // appears only once show() is called.
  std::expected<void, std::string> open_window(std::uint64_t id) override {
    // Registered before the window exists, so that no destruction can go unheard.
    watch_destruction();
    webshell::windows::Options options;
    options.title = "Kinbolt";
    options.width = static_cast<int>(WIDTH_PT);
    options.height = static_cast<int>(START_HEIGHT_PT);
    options.visibility = webshell::windows::Visibility::Hidden;
    options.decorations = webshell::windows::Decorations::None;
    options.resizing = webshell::windows::Resizing::Fixed;
    options.stacking = webshell::windows::Stacking::AlwaysOnTop;
    options.backdrop = webshell::windows::Backdrop::Transparent;
    auto opened = webshell::windows::open(LABEL, "dialog.html?id=" + std::to_string(id), options);
    if (!opened) return opened;
    // Set only after a successful open: a failed one leaves the previous id for the observer to
    // report.
    id_ = id;
    // A missing native handle is no failure here, since the window is already open with the sizes
    // from the options; set_inner_size and centre do return it as an error.
    if (auto native = platform::native_window(LABEL)) {
      platform::set_content_size(*native, WIDTH_PT, START_HEIGHT_PT);
      platform::centre_on_screen(*native);
      hud_window::round_corners(*native, CORNER_RADIUS_PT);
    }
    return {};
  }
  bool window_exists() override { return webshell::windows::exists(LABEL); }
  void destroy_window() override { (void)webshell::windows::destroy(LABEL); }
  std::expected<void, std::string> set_inner_size(double width_pt, double height_pt) override {
    auto native = platform::native_window(LABEL);
    if (!native) return std::unexpected(native.error());
    platform::set_content_size(*native, width_pt, height_pt);
    return {};
  }
  std::expected<void, std::string> centre() override {
    auto native = platform::native_window(LABEL);
    if (!native) return std::unexpected(native.error());
    platform::centre_on_screen(*native);
    return {};
  }
  std::expected<void, std::string> show() override { return webshell::windows::show(LABEL); }
  std::expected<void, std::string> focus() override { return webshell::windows::focus(LABEL); }
  int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    return platform::alert(title, text, buttons);
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    return platform::make_gio_opener()->open_url(url);
  }

 private:
  // Registers once however many dialogs are opened; a second observer would report each
  // destruction twice.
  void watch_destruction() {
    if (watching_) return;
    watching_ = true;
    webshell::windows::on_destroyed([this](std::string_view label) {
      // The observer hears of other windows too, and only the dialog's own end may be reported
      // under id_.
      if (label != LABEL) return;
      window_destroyed(id_);
      webshell::windows::settle_activation();
    });
  }
  bool watching_ = false;
  std::uint64_t id_ = 0;
};

}  // namespace

std::shared_ptr<Host> linux_host() {
  // One for the process: the shell keeps its destroy observer for good.
  static std::shared_ptr<Host> host = std::make_shared<LinuxHost>();
  return host;
}

}  // namespace dialogs
