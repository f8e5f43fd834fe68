// The audio callbacks' fills: device buffers of interleaved samples in the device's format,
// one queue frame per chunk of `channels` samples, under the queue's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor/src/audio/playback_queue.hpp"

namespace velmor::audio {

// A chunk of one sample (a mono device) takes the mean of left and right; the channels after
// the second are silent. `channels` is at least 1.
void fill_output_f32(SharedQueue& shared, std::span<float> out, std::size_t channels);
void fill_output_i32(SharedQueue& shared, std::span<std::int32_t> out, std::size_t channels);
void fill_output_i16(SharedQueue& shared, std::span<std::int16_t> out, std::size_t channels);
void fill_output_u16(SharedQueue& shared, std::span<std::uint16_t> out, std::size_t channels);

// One sample in each device format.
[[nodiscard]] std::int32_t sample_i32(float x);
[[nodiscard]] std::int16_t sample_i16(float x);
[[nodiscard]] std::uint16_t sample_u16(float x);

}  // namespace velmor::audio
