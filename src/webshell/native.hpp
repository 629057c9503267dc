// Native handles of the windows, for the platform layer's window helpers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace webshell::native {

// None when no window has the label.
GtkWindow* window(std::string_view label);
WebKitWebView* web_view(std::string_view label);

}  // namespace webshell::native
