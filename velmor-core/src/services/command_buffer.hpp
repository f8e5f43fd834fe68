// The IPC command buffer of the calling thread: its header word, word access through the guest
// memory, and the reply forms every service handler writes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "velmor-core/src/kernel/result_code.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services {

// The command buffer sits this far into the thread's TLS block.
inline constexpr std::uint32_t COMMAND_BUFFER_OFFSET = 0x80;
// Static buffer descriptors (the receiving side) sit this far into the TLS block.
inline constexpr std::uint32_t STATIC_BUFFERS_OFFSET = 0x180;

// Header word: command ID in bits 16-31, normal words in bits 6-11, translate words in 0-5.
[[nodiscard]] constexpr std::uint16_t command_id(std::uint32_t header) {
  return static_cast<std::uint16_t>(header >> 16);
}
[[nodiscard]] constexpr std::uint32_t normal_count(std::uint32_t header) {
  return (header >> 6) & 63;
}
[[nodiscard]] constexpr std::uint32_t translate_count(std::uint32_t header) {
  return header & 63;
}
[[nodiscard]] constexpr std::uint32_t make_header(std::uint16_t id, std::uint32_t normal,
                                                  std::uint32_t translate) {
  return (std::uint32_t{id} << 16) | ((normal & 63) << 6) | (translate & 63);
}

// One thread's command buffer for one dispatch: an address only; every access goes through
// the guest memory's word path (page edges, watched and unmapped pages, the host mailbox).
class CommandBuffer {
 public:
  CommandBuffer(memory::GuestMemory& memory, std::uint32_t address)
      : memory_(&memory), address_(address) {}

  [[nodiscard]] std::uint32_t address() const { return address_; }
  [[nodiscard]] memory::GuestMemory& memory() const { return *memory_; }

  [[nodiscard]] std::uint32_t read(std::uint32_t index) const;
  void write(std::uint32_t index, std::uint32_t value) const;
  // The little-endian bytes of words first..first+count-1, at most `most` of them.
  [[nodiscard]] std::vector<std::uint8_t> read_bytes(std::uint32_t first, std::uint32_t count,
                                                     std::size_t most) const;

  // 0: (id << 16) + 0x40; 1: the result.
  void reply_result(std::uint16_t id, kernel::ResultCode result) const;
  // 0: (id << 16) + 0x42; 1: 0; 2: a moved handle; 3: the handle.
  void reply_handle(std::uint16_t id, std::uint32_t handle) const;
  // 0: (id << 16) + n + 1 normal words; 1: 0; 2..n+1: the values.
  void reply_words(std::uint16_t id, std::span<const std::uint32_t> values) const;
  void reply_words(std::uint16_t id, std::initializer_list<std::uint32_t> values) const {
    reply_words(id, std::span(values.begin(), values.size()));
  }
  // Success with the values, and the request's translate words handed back unchanged after
  // them; the request header gives their number and place.
  void reply_words_keep_translate(std::uint32_t request_header,
                                  std::span<const std::uint32_t> values) const;

 private:
  memory::GuestMemory* memory_;
  std::uint32_t address_;
};

// The buffer of the thread whose TLS block is at tls_address.
[[nodiscard]] inline CommandBuffer command_buffer_of(memory::GuestMemory& memory,
                                                     std::uint32_t tls_address) {
  return {memory, tls_address + COMMAND_BUFFER_OFFSET};
}

// Static buffer descriptor i of a thread: where a service may write at most `size` bytes.
struct StaticBuffer {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  friend bool operator==(const StaticBuffer&, const StaticBuffer&) = default;
};
[[nodiscard]] StaticBuffer read_static_buffer(memory::GuestMemory& memory,
                                              std::uint32_t tls_address, std::uint32_t index);

}  // namespace velmor::core::services
