// Word access and the reply forms of the command buffer.
#include "velmor-core/src/services/command_buffer.hpp"

#include <array>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/translate.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {

// Turns word indices into guest addresses four bytes apart and writes the reply forms over the
// request in the same buffer. Each form puts its header in word 0 and the result in word 1, so a
// handler must read the request words it still needs before it replies. Static buffer descriptors
// are read from the thread's TLS block instead.
std::uint32_t CommandBuffer::read(std::uint32_t index) const {
  return memory_->read_u32(address_ + 4 * index);
}

void CommandBuffer::write(std::uint32_t index, std::uint32_t value) const {
  memory_->write_u32(address_ + 4 * index, value);
}

std::vector<std::uint8_t> CommandBuffer::read_bytes(std::uint32_t first, std::uint32_t count,
                                                    std::size_t most) const {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t word = read(first + i);
    // Low byte first: 0x44434241 gives 0x41, 0x42, 0x43, 0x44.
    for (unsigned b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  }
  // The cut comes after all count words are read, so most limits the result and not the guest
  // reads.
  if (bytes.size() > most) bytes.resize(most);
  return bytes;
}

void CommandBuffer::reply_result(std::uint16_t id, kernel::ResultCode result) const {
  write(0, make_header(id, 1, 0));
  write(1, result.raw);
}

void CommandBuffer::reply_handle(std::uint16_t id, std::uint32_t handle) const {
  write(0, make_header(id, 1, 2));
  write(1, 0);
  write(2, MOVE_HANDLE_DESCRIPTOR);
  write(3, handle);
}

void CommandBuffer::reply_words(std::uint16_t id, std::span<const std::uint32_t> values) const {
  // The added one counts the result word: two values make three normal words, 0xC0 in the header.
  write(0, make_header(id, static_cast<std::uint32_t>(values.size()) + 1, 0));
  write(1, 0);
  std::uint32_t i = 2;
  for (const std::uint32_t value : values) write(i++, value);
}

void CommandBuffer::reply_words_keep_translate(std::uint32_t request_header,
                                               std::span<const std::uint32_t> values) const {
  const std::uint32_t translate = translate_count(request_header);
  const std::uint32_t normal = normal_count(request_header);
  // Read before anything is written: the reply's words overlap the request's.
  std::array<std::uint32_t, 63> saved{};
  for (std::uint32_t i = 0; i < translate; ++i) saved[i] = read(normal + 1 + i);
  const auto n = static_cast<std::uint32_t>(values.size());
  // The normal count has six bits; a larger one would spill into the bits above it.
  base::check(n + 1 < 64, "a reply holds at most 62 values");
  write(0, (request_header & 0xFFFF0000) + (n + 1) * 64 + translate);
  write(1, 0);
  std::uint32_t i = 2;
  for (const std::uint32_t value : values) write(i++, value);
  // i has moved past the values, so with two values the saved words start at index 4.
  for (std::uint32_t t = 0; t < translate; ++t) write(i++, saved[t]);
}

StaticBuffer read_static_buffer(memory::GuestMemory& memory, std::uint32_t tls_address,
                                std::uint32_t index) {
  const std::uint32_t at = tls_address + STATIC_BUFFERS_OFFSET + 8 * index;
  // The descriptor's first word holds the size from bit 14 up, so 0x00010000 means 4 bytes; the
  // second word is the address.
  return {memory.read_u32(at + 4), memory.read_u32(at) >> 14};
}

}  // namespace velmor::core::services
