// Translate parameters: the descriptor words that follow a request's or a reply's normal
// words, and a size-checked reader of a request's translate part.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::core::services {

class CommandBuffer;

// Handle descriptors: bits 0-3 clear, bit 4 moves the handles, bits 26-31 hold count - 1.
inline constexpr std::uint32_t COPY_HANDLE_DESCRIPTOR = 0x00000000;
inline constexpr std::uint32_t COPY_TWO_HANDLES_DESCRIPTOR = 0x04000000;
inline constexpr std::uint32_t MOVE_HANDLE_DESCRIPTOR = 0x00000010;
// The kernel puts the sender's process ID in the word after it.
inline constexpr std::uint32_t PROCESS_ID_DESCRIPTOR = 0x00000020;
// Static buffers: kind 2 in bits 0-3, the buffer index in bits 10-13, the size in bits 14-31.
inline constexpr std::uint32_t STATIC_BUFFER_KIND = 2;
inline constexpr std::uint32_t MAX_STATIC_BUFFER_SIZE = 0x3FFFF;
inline constexpr std::uint32_t MAX_HANDLES_PER_DESCRIPTOR = 64;

[[nodiscard]] constexpr std::uint32_t copy_handles_descriptor(std::uint32_t count) {
  return (count - 1) << 26;
}
[[nodiscard]] constexpr std::uint32_t move_handles_descriptor(std::uint32_t count) {
  return ((count - 1) << 26) | MOVE_HANDLE_DESCRIPTOR;
}
[[nodiscard]] constexpr std::uint32_t static_buffer_descriptor(std::uint32_t size,
                                                               std::uint32_t index = 0) {
  return (size << 14) | ((index & 0xF) << 10) | STATIC_BUFFER_KIND;
}

struct HandleParameter {
  bool moved = false;
  std::vector<std::uint32_t> handles;
  friend bool operator==(const HandleParameter&, const HandleParameter&) = default;
};

struct StaticBufferParameter {
  std::uint32_t index = 0;
  std::uint32_t size = 0;
  std::uint32_t address = 0;
  friend bool operator==(const StaticBufferParameter&, const StaticBufferParameter&) = default;
};

struct ProcessIdParameter {
  std::uint32_t process_id = 0;
  friend bool operator==(const ProcessIdParameter&, const ProcessIdParameter&) = default;
};

using TranslateParameter = std::variant<HandleParameter, StaticBufferParameter, ProcessIdParameter>;

// A translate part that does not describe itself: a descriptor of a kind no service takes, or
// one whose words run past the header's translate count.
struct TranslateError {
  std::string message;
};

// The translate parameters of the request whose header is given, read from the buffer in
// order. Nothing is read past the header's translate count.
[[nodiscard]] base::Result<std::vector<TranslateParameter>, TranslateError> read_translate(
    const CommandBuffer& buffer, std::uint32_t header);

}  // namespace velmor::core::services
