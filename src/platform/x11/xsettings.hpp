// The desktop's settings as its settings service publishes them to X clients (the XSETTINGS
// protocol), read without the toolkit: a value the toolkit will take over its settings files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::x11 {

// The string setting `name` in the bytes of an _XSETTINGS_SETTINGS property; none when it is not
// there, is not a string, or the bytes are cut short.
std::optional<std::string> xsettings_string(std::span<const std::uint8_t> property, std::string_view name);

// The theme's name ("Net/ThemeName") the settings service of the toolkit's display publishes, if
// one runs. Main thread, after the toolkit has opened its display.
std::optional<std::string> published_theme_name();

}  // namespace platform::x11
