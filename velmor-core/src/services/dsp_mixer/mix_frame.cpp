// The mixer's frame: settings, the aux buses through the title, the final mix in f32 with
// saturating conversions, and the copy in FinalSamples.
#include "velmor-core/src/services/dsp_mixer/mix_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "velmor-core/src/services/dsp_mixer/mixer_settings.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::dsp_mixer {
namespace {

// Turns the voices' three buses into one frame of 160 stereo samples. mix_frame takes the settings
// first, then fills mixer.buses from the voices or, for an enabled aux bus, from guest memory, and
// mix_buses sums those buffers into the output. Guest memory holds two regions: settings and aux
// input come from the newer one, while the voices' aux samples and the finished frame go to the
// other. Samples are packed byte by byte, low byte first, so the guest layout does not depend on
// the host.
constexpr std::size_t N = DSP_FRAME_SAMPLES;
// Four channels of 160 samples at 4 bytes each: 4 * 160 * 4 = 2560.
constexpr std::uint32_t AUX_BUS_BYTES = 0xA00;
constexpr std::uint32_t FINAL_BYTES = 4 * N;
constexpr std::size_t WIDTH = 4;

void read_bus(memory::GuestMemory& memory, std::uint32_t address, BusBuffer& bus) {
  std::array<std::uint8_t, AUX_BUS_BYTES> bytes;
  memory.settle_read(address, AUX_BUS_BYTES);
  memory.read_bytes(address, bytes);
  for (std::size_t i = 0; i < bus.size(); ++i) {
    bus[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[4 * i]) |
                                       (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                                       (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                                       (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24));
  }
}

void write_bus(memory::GuestMemory& memory, std::uint32_t address,
               std::span<const std::int32_t> bus) {
  // The array starts uninitialised, so `bus` must hold exactly 640 samples: fewer would send
  // indeterminate bytes to the guest, more would run past the end.
  std::array<std::uint8_t, AUX_BUS_BYTES> bytes;
  for (std::size_t i = 0; i < bus.size(); ++i) {
    const auto v = static_cast<std::uint32_t>(bus[i]);
    for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  memory.settle_write(address, AUX_BUS_BYTES);
  memory.write_bytes(address, bytes);
}

void write_final(memory::GuestMemory& memory, std::uint32_t address, const FrameSamples& frames) {
  std::array<std::uint8_t, FINAL_BYTES> bytes;
  for (std::size_t n = 0; n < N; ++n) {
    // The unsigned cast keeps the two's complement bits: -1000 is 0xFC18 and goes out as 0x18,
    // 0xFC.
    const auto left = static_cast<std::uint16_t>(frames[n].left);
    const auto right = static_cast<std::uint16_t>(frames[n].right);
    bytes[4 * n] = static_cast<std::uint8_t>(left);
    bytes[4 * n + 1] = static_cast<std::uint8_t>(left >> 8);
    bytes[4 * n + 2] = static_cast<std::uint8_t>(right);
    bytes[4 * n + 3] = static_cast<std::uint8_t>(right >> 8);
  }
  memory.settle_write(address, FINAL_BYTES);
  memory.write_bytes(address, bytes);
}

// Truncation toward zero saturating at the i32 limits (NaN 0), then at the i16 limits.
std::int32_t to_i16(float v) {
  std::int32_t i;
  // The checks come before the cast because converting NaN or an out-of-range float to an integer
  // is undefined. The upper one uses >= 2^31 since 2147483647 has no exact float; -2^31 has one
  // and may reach the cast.
  if (std::isnan(v)) {
    i = 0;
  } else if (v >= 2147483648.0f) {
    i = 2147483647;
  } else if (v < -2147483648.0f) {
    i = -2147483647 - 1;
  } else {
    i = static_cast<std::int32_t>(v);
  }
  return std::clamp(i, -32768, 32767);
}

std::int16_t add_saturating(std::int16_t a, std::int32_t b) {
  // The sum is taken in 32 bits before clamping: 30000 + 10000 = 40000 becomes 32767 instead of
  // wrapping.
  return static_cast<std::int16_t>(std::clamp(std::int32_t{a} + b, -32768, 32767));
}

}  // namespace

void mix_buses(FrameSamples& out, const std::array<BusBuffer, 3>& buses,
               const std::array<float, 3>& volumes, OutputMode mode) {
  // The buses accumulate into `out`, so last frame's samples must go first; with all gains at 0.0
  // the result is silence.
  out.fill(StereoFrame{});
  for (std::size_t b = 0; b < 3; ++b) {
    const float g = volumes[b];
    if (g == 0.0f) continue;
    const std::int32_t* c0 = &buses[b][0];
    const std::int32_t* c1 = c0 + N;
    const std::int32_t* c2 = c1 + N;
    const std::int32_t* c3 = c2 + N;
    // WIDTH has to divide N, here 40 groups of 4, or the last group would run past its channel.
    for (std::size_t n = 0; n < N; n += WIDTH) {
      std::array<float, WIDTH> left;
      std::array<float, WIDTH> right;
      for (std::size_t j = 0; j < WIDTH; ++j) {
        const float x0 = static_cast<float>(c0[n + j]) * g;
        const float x1 = static_cast<float>(c1[n + j]) * g;
        const float x2 = static_cast<float>(c2[n + j]) * g;
        const float x3 = static_cast<float>(c3[n + j]) * g;
        if (mode == OutputMode::Stereo) {
          left[j] = x0 + x2;
          right[j] = x1 + x3;
        } else {
          // Float addition rounds, so the order of the sums is part of the result.
          left[j] = right[j] = (((x0 + x1) + x2) + x3) * 0.5f;
        }
      }
      for (std::size_t j = 0; j < WIDTH; ++j) {
        // Each bus is truncated and clamped before the next is added, so bus order matters at the
        // limits: 40000 then -10000 gives 32767 - 10000 = 22767, not 30000.
        out[n + j].left = add_saturating(out[n + j].left, to_i16(left[j]));
        out[n + j].right = add_saturating(out[n + j].right, to_i16(right[j]));
      }
    }
  }
}

void mix_frame(FrameSamples& out, MixerState& mixer, memory::GuestMemory& memory,
               const DspAddresses& addresses, std::uint32_t region, const VoiceBuses& voices) {
  const std::uint32_t newer = region * DSP_REGION_OFFSET;
  // Holds only for `region` 0 or 1; a larger value would wrap the unsigned subtraction.
  const std::uint32_t other = (1 - region) * DSP_REGION_OFFSET;
  // Must precede the bus loop and the mix, so that a switch or volume flagged for this frame
  // already applies to it.
  take_mixer_config(mixer, memory, addresses.mixer_config + newer);

  const auto voice_bus = [&voices](std::size_t b) {
    return std::span<const std::int32_t>(voices).subspan(b * 4 * N, 4 * N);
  };
  std::ranges::copy(voice_bus(0), mixer.buses[0].begin());
  for (std::uint32_t k = 0; k < 2; ++k) {
    BusBuffer& bus = mixer.buses[k + 1];
    if (!mixer.aux_enabled[k]) {
      std::ranges::copy(voice_bus(k + 1), bus.begin());
      continue;
    }
    // With the aux bus enabled, only the title's samples are mixed; the voices' own go out to the
    // other region and are not heard in this frame.
    read_bus(memory, addresses.aux_bus_samples + newer + k * AUX_BUS_BYTES, bus);
    write_bus(memory, addresses.aux_bus_samples + other + k * AUX_BUS_BYTES, voice_bus(k + 1));
  }

  mix_buses(out, mixer.buses, mixer.volumes, mixer.output_mode);
  write_final(memory, addresses.final_samples + other, out);
}

}  // namespace velmor::core::services::dsp_mixer
