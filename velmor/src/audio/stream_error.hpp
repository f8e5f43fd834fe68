// The audio stream's errors, as the event loop gets them.
#pragma once

#include <string_view>

namespace velmor::audio {

// A warning "sound output, {}" under velmor::audio; the stream goes on.
void report_stream_error(std::string_view text);

}  // namespace velmor::audio
