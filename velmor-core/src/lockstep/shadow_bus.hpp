// The shadow CPU's memory bus: it reads guest memory through an overlay of what the shadow
// wrote and never changes guest memory. Bytes are keyed by their host address.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::lockstep {

// One shadow write: a host byte, or one byte lane of a host-mailbox word.
struct ShadowWrite {
  enum class Kind : std::uint8_t { Ram, Mailbox };
  Kind kind = Kind::Ram;
  std::uint8_t* host = nullptr;  // Ram
  std::uint8_t index = 0;        // Mailbox: the word index 0-7
  std::uint8_t lane = 0;         // Mailbox: the byte lane 0-3
  std::uint8_t value = 0;

  static ShadowWrite ram(std::uint8_t* host, std::uint8_t value) {
    return {Kind::Ram, host, 0, 0, value};
  }
  static ShadowWrite mailbox(std::uint8_t index, std::uint8_t lane, std::uint8_t value) {
    return {Kind::Mailbox, nullptr, index, lane, value};
  }
};

// What the shadow wrote during one verified block.
struct ShadowWrites {
  std::vector<ShadowWrite> list;  // in order
  std::unordered_map<std::uint8_t*, std::uint8_t> new_bytes;
  std::unordered_map<std::uint8_t*, std::uint8_t> old_bytes;  // at the first shadow write
  std::unordered_map<std::uint8_t, std::uint32_t> new_mailbox;
  std::unordered_map<std::uint8_t, std::uint32_t> old_mailbox;  // at the first shadow write
};

class ShadowBus {
 public:
  ShadowBus(memory::GuestMemory& memory, ShadowWrites& writes) : memory_(memory), writes_(writes) {}

  [[nodiscard]] std::uint8_t read_u8(std::uint32_t address);
  [[nodiscard]] std::uint16_t read_u16(std::uint32_t address);
  [[nodiscard]] std::uint32_t read_u32(std::uint32_t address);
  void write_u8(std::uint32_t address, std::uint8_t value);
  void write_u16(std::uint32_t address, std::uint16_t value);
  void write_u32(std::uint32_t address, std::uint32_t value);

 private:
  memory::GuestMemory& memory_;
  ShadowWrites& writes_;
};

}  // namespace velmor::core::lockstep
