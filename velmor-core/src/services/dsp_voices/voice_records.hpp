// Where the fields of the voices' shared records lie.
#pragma once

#include <cstdint>

namespace velmor::core::services::dsp_voices {

// The last field, BUFFER_ID at 0xBE, takes two bytes, so the record ends at exactly 0xC0.
inline constexpr std::uint32_t CONFIG_SIZE = 0xC0;
// Sixteen 16-bit ADPCM coefficients: 16 * 2 = 0x20 bytes.
inline constexpr std::uint32_t COEFFICIENTS_SIZE = 0x20;
inline constexpr std::uint32_t STATUS_SIZE = 12;
inline constexpr std::uint32_t DESCRIPTOR_SIZE = 20;
inline constexpr std::uint32_t DESCRIPTORS = 4;

// The configuration record; DSP u32 fields are marked.
namespace config {
inline constexpr std::uint32_t DIRTY = 0x00;
// The gain for bus b and channel c lies at GAINS + b * GAINS_STRIDE + c * 4; the last, bus 2
// channel 3, is at 0x30 and ends where RATE begins.
inline constexpr std::uint32_t GAINS = 0x04;  // 3 buses x 4 f32, 0x10 apart
inline constexpr std::uint32_t GAINS_STRIDE = 0x10;
inline constexpr std::uint32_t RATE = 0x34;
inline constexpr std::uint32_t INTERPOLATION = 0x38;
inline constexpr std::uint32_t FILTERS = 0x3A;
inline constexpr std::uint32_t SIMPLE_B0 = 0x3C;
inline constexpr std::uint32_t SIMPLE_A1 = 0x3E;
// The biquad coefficients run from a2 to b0, two bytes apart, so code that reads them as a block
// must keep this order.
inline constexpr std::uint32_t BIQUAD_A2 = 0x40;
inline constexpr std::uint32_t BIQUAD_A1 = 0x42;
inline constexpr std::uint32_t BIQUAD_B2 = 0x44;
inline constexpr std::uint32_t BIQUAD_B1 = 0x46;
inline constexpr std::uint32_t BIQUAD_B0 = 0x48;
inline constexpr std::uint32_t QUEUED_MASK = 0x4A;
// Descriptor i starts at DESCRIPTOR + i * DESCRIPTOR_SIZE: the fourth is at 0x4C + 3 * 20 = 0x88
// and ends at 0x9C, four bytes before ENABLE.
inline constexpr std::uint32_t DESCRIPTOR = 0x4C;
inline constexpr std::uint32_t ENABLE = 0xA0;
inline constexpr std::uint32_t SYNC_COUNT = 0xA2;
inline constexpr std::uint32_t PLAY_POSITION = 0xA4;   // DSP u32
// From here to BUFFER_ID the record describes one buffer of its own, apart from the four
// descriptors.
inline constexpr std::uint32_t BUFFER_ADDRESS = 0xAC;  // DSP u32
inline constexpr std::uint32_t BUFFER_LENGTH = 0xB0;   // DSP u32
inline constexpr std::uint32_t FORMAT = 0xB4;
inline constexpr std::uint32_t HISTORY1 = 0xB8;
inline constexpr std::uint32_t HISTORY2 = 0xBA;
inline constexpr std::uint32_t BUFFER_FLAGS = 0xBC;
inline constexpr std::uint32_t BUFFER_ID = 0xBE;
}  // namespace config

// A buffer descriptor.
namespace descriptor {
inline constexpr std::uint32_t ADDRESS = 0x00;  // DSP u32
inline constexpr std::uint32_t LENGTH = 0x04;   // DSP u32
inline constexpr std::uint32_t HISTORY1 = 0x0A;
inline constexpr std::uint32_t HISTORY2 = 0x0C;
inline constexpr std::uint32_t HAS_HISTORY = 0x0E;
inline constexpr std::uint32_t LOOPING = 0x0F;
// A 16-bit id ends at 0x12, short of the 20-byte descriptor, so step between descriptors by
// DESCRIPTOR_SIZE and not by the last field's end.
inline constexpr std::uint32_t ID = 0x10;
}  // namespace descriptor

// The status record.
namespace status {
inline constexpr std::uint32_t ON = 0x00;
inline constexpr std::uint32_t BUFFER_CHANGED = 0x01;
inline constexpr std::uint32_t SYNC_COUNT = 0x02;
inline constexpr std::uint32_t PLAY_POSITION = 0x04;  // DSP u32
// 0 once the voice has switched off; the id it had then moves to LAST_ID.
inline constexpr std::uint32_t CURRENT_ID = 0x08;
inline constexpr std::uint32_t LAST_ID = 0x0A;
}  // namespace status

// The dirty word's bits.
namespace dirty {
// These are masks, while the same names in config are byte offsets; both are plain u32, so the
// compiler won't catch a mix-up.
inline constexpr std::uint32_t FORMAT = 1u << 0;
inline constexpr std::uint32_t CHANNELS = 1u << 1;
inline constexpr std::uint32_t COEFFICIENTS = 1u << 2;
inline constexpr std::uint32_t LENGTH = 1u << 3;
inline constexpr std::uint32_t CLEAR_QUEUE = 1u << 4;
inline constexpr std::uint32_t ENABLE = 1u << 16;
inline constexpr std::uint32_t INTERPOLATION = 1u << 17;
inline constexpr std::uint32_t RATE = 1u << 18;
inline constexpr std::uint32_t QUEUED = 1u << 19;
inline constexpr std::uint32_t PLAY_POSITION = 1u << 21;
inline constexpr std::uint32_t FILTERS = 1u << 22;
inline constexpr std::uint32_t SIMPLE = 1u << 23;
inline constexpr std::uint32_t BIQUAD = 1u << 24;
// Bus b is GAINS0 << b for b up to 2; a shift of 3 would land on SYNC_COUNT.
inline constexpr std::uint32_t GAINS0 = 1u << 25;  // then 26 and 27 for buses 1 and 2
inline constexpr std::uint32_t SYNC_COUNT = 1u << 28;
inline constexpr std::uint32_t RESET = 1u << 29;
inline constexpr std::uint32_t EMBEDDED = 1u << 30;
}  // namespace dirty

}  // namespace velmor::core::services::dsp_voices
