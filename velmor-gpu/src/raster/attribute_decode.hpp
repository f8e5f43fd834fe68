// The one conversion of attribute record bytes to a Vec4, for every reader of attribute data.
#pragma once

#include <bit>
#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/raster/fetch_layout.hpp"

namespace velmor::gpu::raster {

// The element's little-endian components at its offset of the record, converted by value;
// missing components read (_, 0, 0, 1). The record must hold the element's bytes. Written
// straight into `out`: a vector assembled from scalar stores and then read whole would stall
// on store forwarding, the hot spot of vertex fetch.
inline void decode_attribute_into(const std::uint8_t* record, const LoaderElement& e, Vec4& out) {
  out = Vec4{0.0F, 0.0F, 0.0F, 1.0F};
  const std::uint8_t* p = record + e.offset;
  for (std::uint32_t c = 0; c < e.count; ++c) {
    switch (static_cast<ComponentType>(e.type)) {
      case ComponentType::Byte:
        out[c] = static_cast<float>(static_cast<std::int8_t>(p[c]));
        break;
      case ComponentType::UnsignedByte:
        out[c] = static_cast<float>(p[c]);
        break;
      case ComponentType::Short:
        out[c] = static_cast<float>(
            static_cast<std::int16_t>(base::load_le<std::uint16_t>(p + 2 * std::size_t{c})));
        break;
      case ComponentType::Float:
        out[c] = std::bit_cast<float>(base::load_le<std::uint32_t>(p + 4 * std::size_t{c}));
        break;
    }
  }
}

[[nodiscard]] inline Vec4 decode_attribute(const std::uint8_t* record, const LoaderElement& e) {
  Vec4 out;
  decode_attribute_into(record, e, out);
  return out;
}

// Every element of a loader's record into its input register.
template <class Registers>
inline void decode_record(const std::uint8_t* record, const AttributeLoader& loader,
                          Registers& inputs) {
  for (const LoaderElement& e : loader.elements) {
    decode_attribute_into(record, e, inputs[e.input_register]);
  }
}

}  // namespace velmor::gpu::raster
