// Version-4 UUIDs from the system's secure random source.
#pragma once

#include <string>

namespace uuid {

// A random version-4 UUID in its lower-case 36-character form.
std::string v4();

}  // namespace uuid
