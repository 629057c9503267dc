// The microphones the recorder can use, as the settings page lists them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace audio {

struct Device {
  std::string id;    // the sound server's source name
  std::string name;  // its description
};

struct AudioInputs {
  bool supported = false;  // a sound server answered
  std::vector<Device> devices;
  // The microphone permission: Linux asks for none, so it is "allowed" whenever a server
  // answers, "unknown" otherwise.
  std::string access = "unknown";
};

// The recording sources without the monitors of outputs, in the server's order. Never fails.
AudioInputs inputs();

nlohmann::ordered_json to_json(const AudioInputs& inputs);

}  // namespace audio
