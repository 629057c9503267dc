// The one place saving reads the settings document.
#include "capture/output.hpp"

namespace output {

SaveSettings load_save_settings() {
  // The settings document is not part of this build yet: saving uses the defaults until it
  // is read here.
  return SaveSettings{};
}

}  // namespace output
