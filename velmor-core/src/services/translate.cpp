// Reading a request's translate parameters.
#include "velmor-core/src/services/translate.hpp"

#include <fmt/format.h>

#include "velmor-core/src/services/command_buffer.hpp"

namespace velmor::core::services {

base::Result<std::vector<TranslateParameter>, TranslateError> read_translate(
    const CommandBuffer& buffer, std::uint32_t header) {
  const std::uint32_t first = normal_count(header) + 1;
  const std::uint32_t end = first + translate_count(header);
  std::vector<TranslateParameter> parameters;
  std::uint32_t at = first;
  while (at < end) {
    const std::uint32_t descriptor = buffer.read(at);
    std::uint32_t words = 0;  // the words after the descriptor
    if ((descriptor & 0xF) == 0 && (descriptor & 0x03FFFFE0) == 0) {
      words = (descriptor >> 26) + 1;
    } else if ((descriptor & 0xF) == STATIC_BUFFER_KIND) {
      words = 1;
    } else {
      return std::unexpected(TranslateError{
          fmt::format("translate descriptor 0x{:08X} at word {} is of a kind no service takes",
                      descriptor, at)});
    }
    if (at + words >= end) {
      return std::unexpected(TranslateError{
          fmt::format("translate descriptor 0x{:08X} at word {} needs {} words past the {} of "
                      "the request",
                      descriptor, at, words, translate_count(header))});
    }
    if (words == 1 && (descriptor & 0xF) == STATIC_BUFFER_KIND) {
      parameters.emplace_back(
          StaticBufferParameter{(descriptor >> 10) & 0xF, descriptor >> 14, buffer.read(at + 1)});
    } else {
      HandleParameter handles{(descriptor & MOVE_HANDLE_DESCRIPTOR) != 0, {}};
      for (std::uint32_t i = 1; i <= words; ++i) handles.handles.push_back(buffer.read(at + i));
      parameters.emplace_back(std::move(handles));
    }
    at += words + 1;
  }
  return parameters;
}

}  // namespace velmor::core::services
