// The X CLIPBOARD through GTK: a picture is offered as image/png with its exact bytes, and
// handed to a clipboard manager when the application exits.
#pragma once

#include <memory>

#include "capture/output.hpp"

namespace platform::gtk {

// Writes on the main thread (waits for it).
std::shared_ptr<output::ClipboardWriter> clipboard_writer();

// Asks a clipboard manager to keep what we offered; called on the main thread at exit.
void store_clipboard();

}  // namespace platform::gtk
