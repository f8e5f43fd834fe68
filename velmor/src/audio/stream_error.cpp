// The audio stream's errors into the log.
#include "velmor/src/audio/stream_error.hpp"

#include "velmor-base/src/log.hpp"

namespace velmor::audio {

void report_stream_error(std::string_view text) {
  static auto& log = log::logger("velmor::audio");
  log.warn("sound output, {}", text);
}

}  // namespace velmor::audio
