// The dialog's window side on Linux: the web shell's window labelled "dialog", the GTK
// message box as the system alert, and the default browser through GIO.
#include "platform/alert.hpp"
#include "platform/opener.hpp"
#include "shell/dialogs.hpp"

namespace dialogs {
namespace {

class LinuxHost final : public Host {
 public:
  std::expected<void, std::string> open_window(std::uint64_t) override {
    return std::unexpected(std::string("the window shell is not running"));
  }
  bool window_exists() override { return false; }
  void destroy_window() override {}
  std::expected<void, std::string> set_inner_size(double, double) override { return no_window(); }
  std::expected<void, std::string> centre() override { return no_window(); }
  std::expected<void, std::string> show() override { return no_window(); }
  std::expected<void, std::string> focus() override { return no_window(); }
  int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    return platform::alert(title, text, buttons);
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    return platform::make_gio_opener()->open_url(url);
  }

 private:
  static std::expected<void, std::string> no_window() { return std::unexpected(std::string("no dialog window")); }
};

}  // namespace

std::shared_ptr<Host> linux_host() { return std::make_shared<LinuxHost>(); }

}  // namespace dialogs
