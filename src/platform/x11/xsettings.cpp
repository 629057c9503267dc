/*
 * Walks the packed bytes of an XSETTINGS property to find one string setting, and uses that walk
 * to get the theme's name from the running X server. published_theme_name looks up the window that
 * owns the default screen's settings selection, fetches its property and passes the bytes to
 * xsettings_string. The records have no index, so the ones before the wanted setting must be
 * measured one after another to find where the next starts.
 */
#include "platform/x11/xsettings.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace platform::x11 {

namespace {

constexpr std::uint8_t TYPE_INTEGER = 0;
constexpr std::uint8_t TYPE_STRING = 1;
constexpr std::uint8_t TYPE_COLOUR = 2;
// The value of the property's first byte that means big-endian numbers; any other value is read as
// little-endian.
constexpr std::uint8_t MSB_FIRST = 1;

// Rounds up to a multiple of four, the alignment of names and strings: 13 becomes 16, and 16 stays
// 16.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::optional<std::string> xsettings_string(std::span<const std::uint8_t> p, std::string_view name) {
  if (p.size() < 12) return std::nullopt;
  const bool big = p[0] == MSB_FIRST;
  auto u16 = [&](std::size_t at) {
    return big ? static_cast<std::uint32_t>(p[at] << 8 | p[at + 1])
               : static_cast<std::uint32_t>(p[at + 1] << 8 | p[at]);
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v = v << 8 | p[at + static_cast<std::size_t>(big ? i : 3 - i)];
    }
    return v;
  };
  const std::uint32_t count = u32(8);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes p.size(), because each advance follows a check of the same length; so
    // these subtractions cannot wrap round.
    if (p.size() - at < 4) return std::nullopt;
    const std::uint8_t type = p[at];
    const std::size_t name_len = u16(at + 2);
    at += 4;
    if (p.size() - at < padded(name_len) + 4) return std::nullopt;
    std::string_view this_name(reinterpret_cast<const char*>(p.data() + at), name_len);
    at += padded(name_len) + 4;  // the name, then the serial of its last change
    switch (type) {
      case TYPE_INTEGER:
        if (p.size() - at < 4) return std::nullopt;
        at += 4;
        break;
      case TYPE_COLOUR:
        if (p.size() - at < 8) return std::nullopt;
        at += 8;
        break;
      case TYPE_STRING: {
        if (p.size() - at < 4) return std::nullopt;
        const std::size_t len = u32(at);
        at += 4;
        if (p.size() - at < padded(len)) return std::nullopt;
        // The length returned leaves out the padding. A setting of this name but another type is
        // skipped like the rest, so it ends as none.
        if (this_name == name) return std::string(reinterpret_cast<const char*>(p.data() + at), len);
        at += padded(len);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> published_theme_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(dpy));
  Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  Atom settings = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // The owner may go away between the two calls: its error is trapped, not fatal.
  gdk_x11_display_error_trap_push(display);
  // The length is counted in 32-bit units, so up to 256 KiB is read; of a longer property the walk
  // sees just the part that arrived.
  int status =
      XGetWindowProperty(dpy, owner, settings, 0, 64 * 1024, False, settings, &type, &format, &items, &left, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<std::string> theme;
  // `items` counts elements of `format` bits, so it is a number of bytes only when the format is
  // 8.
  if (status == Success && data != nullptr && type == settings && format == 8) {
    theme = xsettings_string(std::span<const std::uint8_t>(data, items), "Net/ThemeName");
  }
  // The theme is already a copy of its own, so Xlib's buffer can go.
  if (data != nullptr) XFree(data);
  return theme;
}

}  // namespace platform::x11
