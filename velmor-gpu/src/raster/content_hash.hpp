// The 64-bit content hash of texture bytes: four multiply-rotate lanes over 32-byte blocks,
// then the tail bytes. The decoded-texture cache and the frame end's decode-ahead key by it.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu::raster {

[[nodiscard]] std::uint64_t fx_hash_words(std::span<const std::uint8_t> bytes);

}  // namespace velmor::gpu::raster
