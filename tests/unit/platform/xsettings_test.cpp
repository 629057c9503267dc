// Reading one string out of an XSETTINGS property, as a settings service writes it.
#include "platform/x11/xsettings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds a property in either byte order: an integer, a colour and two strings.
std::vector<std::uint8_t> property(bool big_endian) {
  std::vector<std::uint8_t> out;
  auto u8 = [&](std::uint8_t v) { out.push_back(v); };
  auto u16 = [&](std::uint16_t v) {
    if (big_endian) {
      u8(static_cast<std::uint8_t>(v >> 8));
      u8(static_cast<std::uint8_t>(v));
    } else {
      u8(static_cast<std::uint8_t>(v));
      u8(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    // Big endian shifts by 24, 16, 8, 0 and little endian by 0, 8, 16, 24.
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * i : 8 * i)));
  };
  // Pads by the size of the whole property, which works because each name and string starts at a
  // multiple of four.
  auto text = [&](const std::string& s) {
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    while (out.size() % 4 != 0) u8(0);
  };
  auto head = [&](std::uint8_t type, const std::string& name) {
    u8(type);
    u8(0);
    // The length without the padding; a reader has to round it up itself to find what follows the
    // name.
    u16(static_cast<std::uint16_t>(name.size()));
    text(name);
    u32(7);  // serial of the last change
  };
  u8(big_endian ? 1 : 0);
  u8(0), u8(0), u8(0);
  u32(42);  // serial
  // Must match the number of settings added below.
  u32(4);   // settings
  head(0, "Net/DoubleClickTime");
  u32(400);
  head(2, "Gtk/ColorPalette");
  // A colour takes eight bytes and has no length in front, so a reader must know its size to get
  // past it to the strings.
  u16(1), u16(2), u16(3), u16(4);
  head(1, "Gtk/FontName");
  u32(9);
  text("Cantarell");
  head(1, "Net/ThemeName");
  u32(11);
  text("Adwaita-dark");  // the string is 11 bytes long: "Adwaita-dar"
  return out;
}

TEST(XSettings, FindsAStringPastOtherKindsInEitherByteOrder) {
  for (bool big : {false, true}) {
    auto p = property(big);
    EXPECT_EQ(platform::x11::xsettings_string(p, "Net/ThemeName"), "Adwaita-dar") << big;
    EXPECT_EQ(platform::x11::xsettings_string(p, "Gtk/FontName"), "Cantarell") << big;
    EXPECT_EQ(platform::x11::xsettings_string(p, "Net/DoubleClickTime"), std::nullopt) << "not a string";
    EXPECT_EQ(platform::x11::xsettings_string(p, "Net/IconThemeName"), std::nullopt);
  }
}

TEST(XSettings, ACutPropertyGivesNothingAndReadsNoFurther) {
  auto p = property(false);
  // The cuts fall in turn on an empty property, a header one byte short of its 12, the first
  // setting's name, and the last string. The final cut removes only the "k" that stands where the
  // padding would be: all 11 bytes of the string are there, and still nothing may be returned.
  for (std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{20}, p.size() - 4, p.size() - 1}) {
    // A copy that ends at the cut, so the bytes beyond it are not part of what the reader is
    // given.
    std::vector<std::uint8_t> part(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(platform::x11::xsettings_string(part, "Net/ThemeName"), std::nullopt) << cut;
  }
}

}  // namespace
