#include <canberra.h>

#include <mutex>
#include <string>

#include "diag/diag.hpp"
#include "platform/modules.hpp"
#include "platform/overlay_native.hpp"

namespace platform {

void play_event_sound(std::string_view event_id) {
  // One context for the run: opening it connects to the sound server once. The sound library is
  // opened with it, on the first sound rather than at start.
  static std::mutex mutex;
  static ca_context* context = nullptr;
  static bool failed = false;
  static decltype(&::ca_context_play) play = nullptr;
  static decltype(&::ca_strerror) describe = nullptr;
  std::lock_guard lock(mutex);
  if (failed) return;
  if (play == nullptr) {
    auto lib = modules::library("libcanberra.so.0");
    auto create =
        reinterpret_cast<decltype(&::ca_context_create)>(lib ? modules::symbol(*lib, "ca_context_create") : nullptr);
    play = reinterpret_cast<decltype(play)>(lib ? modules::symbol(*lib, "ca_context_play") : nullptr);
    describe = reinterpret_cast<decltype(describe)>(lib ? modules::symbol(*lib, "ca_strerror") : nullptr);
    if (create == nullptr || play == nullptr || describe == nullptr) {
      diag::log("capture sound: " + (lib ? std::string("libcanberra.so.0 lacks a function") : lib.error()));
      failed = true;
      play = nullptr;
      return;
    }
    if (create(&context) != CA_SUCCESS) {
      failed = true;
      context = nullptr;
      return;
    }
  }
  std::string id(event_id);
  int rc = play(context, 0, CA_PROP_EVENT_ID, id.c_str(), CA_PROP_EVENT_DESCRIPTION, "Capture", nullptr);
  if (rc != CA_SUCCESS && rc != CA_ERROR_NOTFOUND) diag::log("capture sound: " + std::string(describe(rc)));
}

}  // namespace platform
