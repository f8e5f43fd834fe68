// Pipeline-library parts: their keys, names and flags.
#include "velmor-vulkan/src/renderer/part_cache.hpp"

namespace velmor::vulkan::renderer {

// Turns a pipeline key into the keys of its library parts and hashes those keys for the cache's
// containers. part_key copies in only the fields a kind depends on, so pipelines that differ
// elsewhere share a part; PartKeyHash then mixes every field, defaults included. A
// KeptSpecialization holds the constants a fragment part points to, and destroy_parts frees the
// parts and these together under the cache's mutex.
std::string_view part_name(PartKind kind) {
  switch (kind) {
    case PartKind::VertexInput:
      return "vertex input";
    case PartKind::VertexStage:
      return "vertex stage";
    case PartKind::FragmentStage:
      return "fragment stage";
    case PartKind::Blending:
      return "blending";
  }
  return "vertex input";
}

std::uint32_t part_library_flag(PartKind kind) {
  switch (kind) {
    case PartKind::VertexInput:
      return VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT;
    case PartKind::VertexStage:
      return VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT;
    case PartKind::FragmentStage:
      return VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;
    case PartKind::Blending:
      return VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT;
  }
  return 0;
}

std::size_t PartKeyHash::operator()(const PartKey& key) const {
  std::uint64_t h = static_cast<std::uint64_t>(key.kind);
  h = key_hash_add(h, key.placed ? 1 : 0);
  h = key_hash_add(h, key.module);
  h = key_hash_add(h, key.depth ? 1 : 0);
  for (const std::uint32_t word : key.fragment) h = key_hash_add(h, word);
  // Bit 8 marks a logic op as present, so op 0 hashes as 0x100 and no op as 0; bit 32 does the
  // same for the blend word below.
  h = key_hash_add(h, key.logic_op ? 0x100U | *key.logic_op : 0);
  h = key_hash_add(h, key.write_mask);
  h = key_hash_add(h, key.blend ? 0x100000000ULL | *key.blend : 0);
  return static_cast<std::size_t>(h);
}

PartKey part_key(PartKind kind, const PipelineKey& key, std::uint64_t vertex_module,
                 std::uint64_t fragment_module, std::uint32_t dynamic_flags) {
  PartKey p;
  p.kind = kind;
  const bool placed = key.vertex.kind == VertexKind::Placed;
  switch (kind) {
    case PartKind::VertexInput:
      p.placed = placed;
      break;
    case PartKind::VertexStage:
      p.placed = placed;
      p.module = vertex_module;
      break;
    case PartKind::FragmentStage:
      p.depth = key.depth;
      p.module = fragment_module;
      p.fragment = key.fragment;
      break;
    case PartKind::Blending:
      if ((dynamic_flags & DYNAMIC_LOGIC_OP) == 0) p.logic_op = key.logic_op;
      p.depth = key.depth;
      if ((dynamic_flags & DYNAMIC_BLEND) != 0) {
        // State that is set while drawing must not tell parts apart, so keys with different masks
        // and blend words come out the same here.
        p.write_mask = 15;
      } else {
        p.write_mask = key.write_mask;
        p.blend = key.blend;
      }
      break;
  }
  return p;
}

KeptSpecialization::KeptSpecialization(const std::array<std::uint32_t, FRAGMENT_WORDS>& fragment)
    : words(fragment) {
  // Constant i is word i: entry 2 has ID 2, starts at byte 8 and is 4 bytes long.
  for (std::uint32_t i = 0; i < FRAGMENT_WORDS; ++i) entries[i] = {i, 4 * i, 4};
  info.mapEntryCount = FRAGMENT_WORDS;
  // The info points into this same object, so a copy would point at the wrong one.
  info.pMapEntries = entries.data();
  info.dataSize = sizeof words;
  info.pData = words.data();
}

void PartCache::destroy_parts(const device::DeviceFunctions10& functions, VkDevice device) {
  std::lock_guard lock(mutex);
  for (const auto& [key, part] : made) functions.vkDestroyPipeline(device, part, nullptr);
  // The parts are gone before the specializations they point into.
  made.clear();
  specializations.clear();
}

}  // namespace velmor::vulkan::renderer
