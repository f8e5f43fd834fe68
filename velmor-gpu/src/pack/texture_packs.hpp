// What the GPU record needs of the loaded texture packs: how many pictures they replace.
#pragma once

#include <cstdint>

namespace velmor::gpu::pack {

class TexturePacks {
 public:
  virtual ~TexturePacks() = default;
  [[nodiscard]] virtual std::uint64_t picture_count() const = 0;
};

}  // namespace velmor::gpu::pack
