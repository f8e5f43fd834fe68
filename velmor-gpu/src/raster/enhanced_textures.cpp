// The enhanced-texture map.
#include "velmor-gpu/src/raster/enhanced_textures.hpp"

#include <mutex>
#include <unordered_map>

namespace velmor::gpu::raster {
namespace {

struct EnhancedKeyHash {
  std::size_t operator()(const EnhancedKey& k) const {
    return static_cast<std::size_t>(k.hash ^ (std::uint64_t{k.width} << 32 | k.height));
  }
};

struct EnhancedTextures {
  std::mutex lock;
  std::unordered_map<EnhancedKey, SharedTexels, EnhancedKeyHash> map;
  std::uint64_t texels = 0;
};

// Made on first use and never destroyed: the decode-ahead worker may insert while the process
// exits.
EnhancedTextures& enhanced() {
  static auto* const instance = new EnhancedTextures;
  return *instance;
}

}  // namespace

SharedTexels enhanced_texture(const EnhancedKey& key) {
  EnhancedTextures& e = enhanced();
  const std::scoped_lock hold(e.lock);
  const auto it = e.map.find(key);
  return it == e.map.end() ? nullptr : it->second;
}

SharedTexels insert_enhanced_texture(const EnhancedKey& key, SharedTexels texels,
                                     std::uint64_t cap) {
  EnhancedTextures& e = enhanced();
  const std::scoped_lock hold(e.lock);
  if (const auto it = e.map.find(key); it != e.map.end()) {
    e.texels -= it->second->size();
    e.map.erase(it);
  }
  // Bounded like the per-Gpu cache, all or nothing.
  if (e.texels + texels->size() > cap) {
    e.map.clear();
    e.texels = 0;
  }
  e.texels += texels->size();
  e.map.emplace(key, texels);
  return texels;
}

std::uint64_t enhanced_texel_total() {
  EnhancedTextures& e = enhanced();
  const std::scoped_lock hold(e.lock);
  return e.texels;
}

}  // namespace velmor::gpu::raster
