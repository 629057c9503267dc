// The system alert: a modal message box that stands in when the application's own dialog
// window cannot be used.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Shows a modal warning with the buttons in order (the first is the default) and gives the
// chosen index; Escape or closing the window chooses none and gives -1, which callers take as
// their cancel choice. Off the main thread nothing is shown: the line is logged and the index of
// the last button is the answer (0 without buttons).
int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons);

// Ends every alert being shown with the answer closing its window gives, so that an exit
// request is not held up by an alert's own loop. Any thread.
void end_alerts();

}  // namespace platform
