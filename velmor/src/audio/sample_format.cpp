// Device sample formats and their names.
#include "velmor/src/audio/sample_format.hpp"

#include <SDL_audio.h>
#include <fmt/format.h>

namespace velmor::audio {

// Translates SDL's format codes into the four sample formats the output can fill, and gives those
// their short names. A code outside the four becomes an error text, with its name put together
// from the code's own flag bits.
std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

base::Result<SampleFormat, std::string> sample_format_of(std::uint16_t sdl_format) {
  switch (sdl_format) {
    // The SYS codes follow the host's byte order, so a swapped format falls through to the error
    // below.
    case AUDIO_F32SYS:
      return SampleFormat::F32;
    case AUDIO_S32SYS:
      return SampleFormat::I32;
    case AUDIO_S16SYS:
      return SampleFormat::I16;
    case AUDIO_U16SYS:
      return SampleFormat::U16;
    default:
      break;
  }
  const bool is_float = SDL_AUDIO_ISFLOAT(sdl_format) != 0;
  const bool is_signed = SDL_AUDIO_ISSIGNED(sdl_format) != 0;
  const unsigned bits = SDL_AUDIO_BITSIZE(sdl_format);
  // The byte order only tells formats apart above 8 bits.
  const bool other_order =
      bits > 8 && (SDL_AUDIO_ISBIGENDIAN(sdl_format) != 0) != (SDL_BYTEORDER == SDL_BIG_ENDIAN);
  const char kind = is_float ? 'f' : (is_signed ? 'i' : 'u');
  // On a little-endian host a swapped 32-bit float is named "f32be".
  const char* order = other_order ? (SDL_BYTEORDER == SDL_BIG_ENDIAN ? "le" : "be") : "";
  return std::unexpected(fmt::format("the output takes {} samples, which Velmor does not make",
                                     fmt::format("{}{}{}", kind, bits, order)));
}

}  // namespace velmor::audio
