// What the test frames share: their GPU commands, the linear Rgb8 screens the display
// transfers write read back as pictures, and the comparison that tells where they differ.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::testing {

[[nodiscard]] gpu::GpuCommand gpu_command(gpu::GpuCommandKind kind,
                                          std::array<std::uint32_t, 6> words);

// The width x height linear Rgb8 screen at the VRAM offset, its rows as stored.
[[nodiscard]] Picture rgb8_screen(std::span<const std::uint8_t> vram, std::uint32_t offset,
                                  std::uint32_t width, std::uint32_t height);

// `got` against `want` by checksum (a PNG named `name` when they differ), with the count of
// differing pixels and the first of them.
[[nodiscard]] ::testing::AssertionResult screen_equals(const Picture& got, const Picture& want,
                                                       const std::string& name);

}  // namespace velmor::testing
