// One mutex-guarded map for the process, made on the first registration; lookups before that
// take no lock.
#include "velmor-gpu/src/pack/font_sheets.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "velmor-base/src/city_hash.hpp"

namespace velmor::gpu::pack {
namespace {

struct FontSheetRegistry {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<const ReplacementTexture>> sheets;
};

std::atomic<FontSheetRegistry*> registry_cell{nullptr};

// Lives for the whole process: the draw threads may look up while it ends.
FontSheetRegistry& font_sheet_replacements() {
  static auto* registry = [] {
    auto* made = new FontSheetRegistry;
    registry_cell.store(made, std::memory_order_release);
    return made;
  }();
  return *registry;
}

}  // namespace

void register_font_sheet_replacement(std::uint64_t hash, std::shared_ptr<PictureSource> source) {
  FontSheetRegistry& registry = font_sheet_replacements();
  std::lock_guard lock(registry.mutex);
  auto [it, made] = registry.sheets.try_emplace(hash);
  if (made) {
    it->second = std::make_shared<const ReplacementTexture>(std::move(source), false, false, hash);
  }
}

std::shared_ptr<const ReplacementTexture> find_font_sheet_replacement(
    std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t /*address*/,
    std::uint32_t width, std::uint32_t height) {
  if (format != FONT_SHEET_FORMAT || width != FONT_SHEET_SIDE || height != FONT_SHEET_SIDE) {
    return nullptr;
  }
  FontSheetRegistry* registry = registry_cell.load(std::memory_order_acquire);
  if (registry == nullptr) return nullptr;
  // The Bytes hash of a texture: CityHash64 of its bytes as stored.
  const std::uint64_t hash = base::city_hash64(bytes);
  std::lock_guard lock(registry->mutex);
  const auto it = registry->sheets.find(hash);
  return it == registry->sheets.end() ? nullptr : it->second;
}

}  // namespace velmor::gpu::pack
