/*
 * Grabs key combinations on the X root window and reports their presses and releases through one
 * callback. Public calls hop to the main thread, where GDK also runs the event filter, so the list
 * of grabs needs no lock. The first registration looks up the display and installs the filter;
 * before that, unregistering does nothing. A grab enters the list only once the server has
 * accepted all its lock variants, and the filter matches incoming key events against that list.
 */
#include "platform/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <vector>

#include "diag/diag.hpp"
#include "util/main_thread.hpp"

namespace platform {
namespace {

// Key code and mask are kept as resolved at registration, so the release names the same keys even
// if the keyboard mapping has changed since. The mask holds no lock bits.
struct Grab {
  hotkeys::Shortcut shortcut;
  KeyCode keycode;
  unsigned mask;
};

// Yields only the four bits that filter() keeps from an event; a modifier added here must be added
// there too, or its shortcuts would never match.
unsigned x_mask(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & hotkeys::SHIFT) mask |= ShiftMask;
  if (modifiers & hotkeys::CONTROL) mask |= ControlMask;
  if (modifiers & hotkeys::ALT) mask |= Mod1Mask;
  if (modifiers & hotkeys::SUPER) mask |= Mod4Mask;
  return mask;
}

// The modifier NumLock sets on this keyboard (Mod2 almost everywhere).
unsigned num_lock_mask(Display* dpy) {
  unsigned mask = Mod2Mask;
  KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    // Row m of the map belongs to bit m: Num Lock found in row 4 gives 1u << 4 = 16, which is
    // Mod2Mask. Unused slots hold 0, so a keyboard without Num Lock must skip the search or they
    // would match.
    for (int m = 0; m < 8 && num_lock != 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
  }
  return mask;
}

class X11Shortcuts : public hotkeys::ShortcutService {
 public:
  explicit X11Shortcuts(ShortcutPressed on_press) : on_press_(std::move(on_press)) {}

  std::expected<void, std::string> register_shortcut(const hotkeys::Shortcut& shortcut) override {
    auto done = main_thread::call([&] { return grab(shortcut); });
    // Two failures are possible: the hop to the main thread, and the grab itself.
    if (!done) return std::unexpected(done.error());
    return *done;
  }

  void unregister_all() override {
    (void)main_thread::call([&] { ungrab_all(); });
  }

  void unregister_shortcut(const hotkeys::Shortcut& shortcut) override {
    (void)main_thread::call([&] {
      if (display_ == nullptr) return;
      auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == shortcut; });
      if (it == grabs_.end()) return;
      ungrab(it->keycode, it->mask);
      grabs_.erase(it);
    });
  }

 private:
  // The variants with and without Caps Lock and Num Lock, so a locked keyboard still reaches us.
  std::array<unsigned, 4> lock_variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_, static_cast<unsigned>(LockMask) | num_lock_};
  }

  std::expected<void, std::string> connect() {
    if (display_ != nullptr) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
      return std::unexpected(std::string("global shortcuts need an X11 display"));
    }
    // Set only after the check, so a failed attempt is tried again at the next registration.
    display_ = display;
    dpy_ = gdk_x11_display_get_xdisplay(display);
    root_ = DefaultRootWindow(dpy_);
    num_lock_ = num_lock_mask(dpy_);
    gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    return {};
  }

  std::expected<void, std::string> grab(const hotkeys::Shortcut& shortcut) {
    if (auto ok = connect(); !ok) return ok;
    KeyCode keycode = XKeysymToKeycode(dpy_, static_cast<KeySym>(shortcut.key));
    // Key code 0 is AnyKey to XGrabKey and would take the whole keyboard.
    if (keycode == 0) return std::unexpected(std::string("no key on this keyboard makes that keysym"));
    unsigned mask = x_mask(shortcut.modifiers);
    gdk_x11_display_error_trap_push(display_);
    // The server compares modifiers exactly. Control+Shift is 5, so with Num Lock on 16 the grabs
    // are 5, 7, 21 and 23.
    for (unsigned extra : lock_variants()) {
      XGrabKey(dpy_, keycode, mask | extra, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey has no reply; the round trip brings in refusals while the trap is still set.
    XSync(dpy_, False);
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      // Another client holds some variant: let go of the ones we did get.
      ungrab(keycode, mask);
      if (error == BadAccess) return std::unexpected(std::string("HotKey already registered"));
      return std::unexpected("the X server refused the grab (error " + std::to_string(error) + ")");
    }
    grabs_.push_back(Grab{shortcut, keycode, mask});
    return {};
  }

  void ungrab(KeyCode keycode, unsigned mask) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned extra : lock_variants()) XUngrabKey(dpy_, keycode, mask | extra, root_);
    XSync(dpy_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  void ungrab_all() {
    if (display_ == nullptr) return;
    for (const auto& g : grabs_) ungrab(g.keycode, g.mask);
    grabs_.clear();
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* ev = static_cast<XEvent*>(native);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (ev->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    // Drops lock and pointer button bits: 23 becomes 5 again and equals the stored mask.
    unsigned state = ev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const auto& g : self->grabs_) {
      if (g.keycode == ev->xkey.keycode && g.mask == state) {
        auto press = ev->type == KeyPress ? hotkeys::PressState::Pressed : hotkeys::PressState::Released;
        auto shortcut = g.shortcut;  // the callback may change the grabs
        self->on_press_(shortcut, press);
        // Leaves the loop at once, since the callback may have invalidated its iterators.
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  ShortcutPressed on_press_;
  GdkDisplay* display_ = nullptr;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  unsigned num_lock_ = Mod2Mask;
  std::vector<Grab> grabs_;  // main thread only
};

}  // namespace

std::unique_ptr<hotkeys::ShortcutService> make_global_shortcuts(ShortcutPressed on_press) {
  return std::make_unique<X11Shortcuts>(std::move(on_press));
}

}  // namespace platform
