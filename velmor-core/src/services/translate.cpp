// Reading a request's translate parameters.
#include "velmor-core/src/services/translate.hpp"

#include <fmt/format.h>

#include "velmor-core/src/services/command_buffer.hpp"

namespace velmor::core::services {
namespace {

enum class Kind { Handles, ProcessId, StaticBuffer, Unknown };

// The low four bits are judged first, since a static buffer carries its size and index in the bits
// above them.
Kind kind_of(std::uint32_t descriptor) {
  if ((descriptor & 0xF) == STATIC_BUFFER_KIND) return Kind::StaticBuffer;
  if ((descriptor & 0xF) != 0) return Kind::Unknown;
  // This must come before the handle test: 0x20 has a bit inside the mask 0x03FFFFE0 and would
  // otherwise be Unknown. The match is exact, so 0x30 is refused.
  if (descriptor == PROCESS_ID_DESCRIPTOR) return Kind::ProcessId;
  // Handles: nothing but the move bit and the count.
  return (descriptor & 0x03FFFFE0) == 0 ? Kind::Handles : Kind::Unknown;
}

}  // namespace

base::Result<std::vector<TranslateParameter>, TranslateError> read_translate(
    const CommandBuffer& buffer, std::uint32_t header) {
  // One past the last translate word. Header 0x00010049 has 1 normal and 9 translate words, so the
  // loop starts at word 2 and end is 11.
  const std::uint32_t end = normal_count(header) + 1 + translate_count(header);
  std::vector<TranslateParameter> parameters;
  for (std::uint32_t at = normal_count(header) + 1; at < end;) {
    const std::uint32_t descriptor = buffer.read(at);
    const Kind kind = kind_of(descriptor);
    if (kind == Kind::Unknown) {
      return std::unexpected(TranslateError{
          fmt::format("translate descriptor 0x{:08X} at word {} is of a kind no service takes",
                      descriptor, at)});
    }
    // The top six bits hold the handle count less one: 0x04000000 gives 2.
    const std::uint32_t words = kind == Kind::Handles ? (descriptor >> 26) + 1 : 1;
    // at + words is the parameter's last word and must lie below end. The check precedes every
    // read of those words.
    if (at + words >= end) {
      return std::unexpected(TranslateError{
          fmt::format("translate descriptor 0x{:08X} at word {} runs past the request's {} "
                      "translate words",
                      descriptor, at, translate_count(header))});
    }
    switch (kind) {
      case Kind::StaticBuffer:
        parameters.emplace_back(
            StaticBufferParameter{(descriptor >> 10) & 0xF, descriptor >> 14, buffer.read(at + 1)});
        break;
      case Kind::ProcessId:
        parameters.emplace_back(ProcessIdParameter{buffer.read(at + 1)});
        break;
      // Unknown has already returned, so only Handles gets here.
      default: {
        HandleParameter handles{(descriptor & MOVE_HANDLE_DESCRIPTOR) != 0, {}};
        for (std::uint32_t i = 1; i <= words; ++i) handles.handles.push_back(buffer.read(at + i));
        parameters.emplace_back(std::move(handles));
      }
    }
    at += words + 1;
  }
  return parameters;
}

}  // namespace velmor::core::services
