// One line of an input recording: the frame and the input from that frame on, as ten fields;
// the float form the file uses, and the change test that decides when a line is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-core/src/input/console_input.hpp"

namespace velmor::core::replay {

// One input of a recording and the frame from which it holds.
struct ReplayEntry {
  std::uint64_t frame = 0;
  input::ConsoleInput input{};
};

// The shortest digits that read back as the same float, with a digit after the point ("0.0",
// "-0.5"), in exponent form ("1e16", "-2.5e-7") from 1e16 up and below 1e-4 (zero aside);
// "NaN", "inf", "-inf".
[[nodiscard]] std::string recording_float(float value);

// A float field: an optional sign, digits with an optional fraction and exponent, or what
// `recording_float` writes; the whole text must be used.
[[nodiscard]] std::optional<float> read_recording_float(std::string_view text);

// Whether a frame's input is unchanged: the floats compare as floats (0.0 equals -0.0, a NaN
// equals nothing), and the touch point counts only when both are touched.
[[nodiscard]] bool same_input(const input::ConsoleInput& a, const input::ConsoleInput& b);

// The line without its "\n": frame, buttons in hex, circle x and y, touch x and y (-1 each when
// not touched), tilt x and y, C-stick x and y.
[[nodiscard]] std::string recording_line(std::uint64_t frame, const input::ConsoleInput& input);

// A line of 6, 8 or 10 fields split at white space (floats it lacks are 0.0); none when it is
// not one.
[[nodiscard]] std::optional<ReplayEntry> read_recording_line(std::string_view line);

}  // namespace velmor::core::replay
