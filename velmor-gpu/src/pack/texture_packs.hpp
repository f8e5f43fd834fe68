// What the GPU record needs of the loaded texture packs: how many pictures they replace, and
// loading them from the title's pack folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmor::gpu::pack {

class TexturePacks {
 public:
  virtual ~TexturePacks() = default;
  [[nodiscard]] virtual std::uint64_t picture_count() const = 0;

  // The packs in the folders, the first folder's pictures first; none when they hold no
  // picture.
  [[nodiscard]] static std::shared_ptr<const TexturePacks> load(
      const std::vector<std::filesystem::path>& folders);
};

}  // namespace velmor::gpu::pack
