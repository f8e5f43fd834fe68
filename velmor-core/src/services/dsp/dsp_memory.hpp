// The DSP's shared memory: where its records lie, the two regions and which one is newer, and
// the DSP's 32-bit values (two 16-bit halves, the high half first).
#pragma once

#include <array>
#include <cstdint>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services {

// DSP word address W is guest address 0x1FF40000 + 2 W.
inline constexpr std::uint32_t DSP_DATA_MEMORY = 0x1FF40000;
// Region 1 of every shared record lies this far after region 0.
inline constexpr std::uint32_t DSP_REGION_OFFSET = 0x20000;

[[nodiscard]] constexpr std::uint32_t dsp_guest_address(std::uint32_t word_address) {
  return DSP_DATA_MEMORY + 2 * word_address;  // wraps at 32 bits
}

// The shared records of region 0, in the order the voices and the mixer take them.
struct DspAddresses {
  std::uint32_t mixer_config = 0x1FF52860;
  std::uint32_t final_samples = 0x1FF50A80;
  std::uint32_t aux_bus_samples = 0x1FF52924;
  std::uint32_t voice_config = 0x1FF53D24;
  std::uint32_t voice_status = 0x1FF50D00;
  std::uint32_t voice_coefficients = 0x1FF54F24;
  std::uint32_t frame_counter = 0x1FF57FFE;
};
inline constexpr DspAddresses DSP_ADDRESSES{};

// What the audio pipe holds after initialisation: the count 15, then fifteen DSP word addresses,
// each a little-endian u16.
inline constexpr std::array<std::uint8_t, 32> DSP_STRUCTURE_ADDRESSES = {
    0x0F, 0x00, 0xFF, 0xBF, 0x92, 0x9E, 0x80, 0x86, 0x92, 0xA7, 0x30, 0x94, 0x00, 0x84, 0x40, 0x85,
    0x92, 0x94, 0x10, 0x87, 0x10, 0x84, 0x12, 0xA9, 0x12, 0xAA, 0xD2, 0xAA, 0x52, 0xAC, 0x5C, 0xAC};

// The region the title wrote last, by the two frame counters: 0 or 1. 0xFFFF is newer than
// anything but 0xFFFE (the counter wrapping); otherwise the larger, and region 1 on a tie.
[[nodiscard]] std::uint32_t dsp_newer_region(std::uint16_t counter0, std::uint16_t counter1);
[[nodiscard]] std::uint32_t dsp_newer_region(memory::GuestMemory& memory,
                                             const DspAddresses& addresses);

// (u16 at address) << 16 plus (u16 at address + 2).
[[nodiscard]] std::uint32_t dsp_read_u32(memory::GuestMemory& memory, std::uint32_t address);

}  // namespace velmor::core::services
