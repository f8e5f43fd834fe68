// The errors of input recordings: the system's own, or invalid data ("bad recording, ...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-base/src/log.hpp"

namespace velmor::core::replay {

struct IoError {
  enum class Kind : std::uint8_t {
    system,        // `system_error` holds the errno
    invalid_data,  // the file's content is not a recording
  };
  Kind kind = Kind::system;
  int system_error = 0;
  std::string message;  // what a user is shown

  friend bool operator==(const IoError&, const IoError&) = default;
};

// "bad recording, {text}", of kind invalid data.
[[nodiscard]] IoError bad_recording_error(std::string_view text);

// The errno with the system's text.
[[nodiscard]] IoError system_io_error(int error);

inline log::Logger& replay_log() {
  static auto& log = log::logger("velmor_core::replay");
  return log;
}

}  // namespace velmor::core::replay
