// The sound server's recording sources, through the PulseAudio client (which PipeWire's Pulse
// server answers too).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::pulse {

struct Source {
  std::string name;         // the source's unique name
  std::string description;  // the name people read
  bool monitor = false;     // the monitor of an output (the computer's own sound)
};

// Every source in the server's order; none when no sound server answered within the time.
std::optional<std::vector<Source>> sources(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace platform::pulse
