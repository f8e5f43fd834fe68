// The device sample formats the output fills, from the audio library's format codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::audio {

enum class SampleFormat : std::uint8_t { F32, I32, I16, U16 };

// "f32", "i32", "i16", "u16".
[[nodiscard]] std::string_view sample_format_name(SampleFormat format);

// The format of an SDL format code in this host's byte order; another fails with
// "the output takes {} samples, which Velmor does not make" and the code's short name
// ("u8", "i8", "i16be", ...).
[[nodiscard]] base::Result<SampleFormat, std::string> sample_format_of(std::uint16_t sdl_format);

}  // namespace velmor::audio
