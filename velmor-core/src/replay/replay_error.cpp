// The errors of input recordings.
#include "velmor-core/src/replay/replay_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace velmor::core::replay {

// Builds the two kinds of IoError a recording can fail with: a content error whose message gets a
// fixed prefix, and a system error that keeps its errno beside the text.
IoError bad_recording_error(std::string_view text) {
  return IoError{.kind = IoError::Kind::invalid_data,
                 .message = fmt::format("bad recording, {}", text)};
}

IoError system_io_error(int error) {
  return IoError{
      .kind = IoError::Kind::system, .system_error = error, .message = std::strerror(error)};
}

}  // namespace velmor::core::replay
