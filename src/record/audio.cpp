/*
 * Lists the sound server's recording sources as microphones, and writes that list as JSON.
 */
#include "record/audio.hpp"

#include "platform/pulse/sources.hpp"

namespace audio {

AudioInputs inputs() {
  AudioInputs result;
  auto found = platform::pulse::sources();
  // With no answer from the server the defaults stand: not supported, no devices, access
  // "unknown".
  if (!found) return result;
  result.supported = true;
  result.access = "allowed";
  for (auto& s : *found) {
    // Monitors carry what an output plays, so they are not microphones.
    if (!s.monitor) result.devices.push_back(Device{std::move(s.name), std::move(s.description)});
  }
  return result;
}

nlohmann::ordered_json to_json(const AudioInputs& inputs) {
  nlohmann::ordered_json j;
  j["supported"] = inputs.supported;
  j["devices"] = nlohmann::ordered_json::array();
  for (const auto& d : inputs.devices) j["devices"].push_back({{"id", d.id}, {"name", d.name}});
  j["access"] = inputs.access;
  return j;
}

}  // namespace audio
