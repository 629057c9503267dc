#include <canberra.h>

#include <mutex>
#include <string>

#include "platform/overlay_native.hpp"
#include "diag/diag.hpp"

namespace platform {

void play_event_sound(std::string_view event_id) {
  // One context for the run: opening it connects to the sound server once.
  static std::mutex mutex;
  static ca_context* context = nullptr;
  static bool failed = false;
  std::lock_guard lock(mutex);
  if (failed) return;
  if (context == nullptr && ca_context_create(&context) != CA_SUCCESS) {
    failed = true;
    context = nullptr;
    return;
  }
  std::string id(event_id);
  int rc = ca_context_play(context, 0, CA_PROP_EVENT_ID, id.c_str(), CA_PROP_EVENT_DESCRIPTION, "Capture", nullptr);
  if (rc != CA_SUCCESS && rc != CA_ERROR_NOTFOUND) diag::log("capture sound: " + std::string(ca_strerror(rc)));
}

}  // namespace platform
