// The recorder's error: what pages and dialogs show when a recording cannot start or stop.
#pragma once

#include <string>
#include <variant>

namespace record {

struct RecordError {
  enum class Kind { NoPermission, AlreadyRecording, NotRecording, NoFrames, Other };
  Kind kind = Kind::Other;
  std::string other;  // the carried text of Other

  static RecordError no_permission() { return {Kind::NoPermission, {}}; }
  static RecordError already_recording() { return {Kind::AlreadyRecording, {}}; }
  static RecordError not_recording() { return {Kind::NotRecording, {}}; }
  static RecordError no_frames() { return {Kind::NoFrames, {}}; }
  static RecordError of(std::string text) { return {Kind::Other, std::move(text)}; }

  std::string text() const {
    switch (kind) {
      case Kind::NoPermission:
        return "Screen Recording permission has not been granted";
      case Kind::AlreadyRecording:
        return "already recording";
      case Kind::NotRecording:
        return "not recording";
      case Kind::NoFrames:
        return "the recording produced no frames";
      case Kind::Other:
        break;
    }
    return other;
  }
};

}  // namespace record
