// The keyring on the desktop's Secret Service (libsecret): items carry the attributes
// service = "com.tamsworthy.kinbolt" and account = the item's name, so
// `secret-tool lookup service com.tamsworthy.kinbolt account storage-secret` finds them.
#pragma once

#include <memory>

#include "settings/keyring.hpp"

namespace platform::secret {

// Every call waits at most this long for the service (a provider that hangs would otherwise
// hold the caller for the bus's own 25-second time-out, twice). Writes may show the desktop's
// unlock prompt, so they wait longer.
inline constexpr int READ_TIMEOUT_MS = 5000;
inline constexpr int WRITE_TIMEOUT_MS = 15000;

std::shared_ptr<settings::Keyring> secret_service_keyring();

}  // namespace platform::secret
