// The pipeline-library parts shared by every pipeline linked from them: vertex input, vertex
// stage, fragment stage and blending, each made once by one thread while others wait for it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmor-vulkan/src/device/vulkan_functions.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"

namespace velmor::vulkan::renderer {

// In the order a pipeline is linked from them.
enum class PartKind : std::uint8_t {
  VertexInput = 0,
  VertexStage = 1,
  FragmentStage = 2,
  Blending = 3,
};
inline constexpr std::array<PartKind, 4> PART_KINDS = {PartKind::VertexInput, PartKind::VertexStage,
                                                       PartKind::FragmentStage, PartKind::Blending};

// "vertex input", "vertex stage", "fragment stage" or "blending".
[[nodiscard]] std::string_view part_name(PartKind kind);
// VK_GRAPHICS_PIPELINE_LIBRARY_*_BIT_EXT of the kind.
[[nodiscard]] std::uint32_t part_library_flag(PartKind kind);

// The kind and the fields a part of that kind is made from; the others stay at their defaults,
// so equality compares exactly these.
struct PartKey {
  PartKind kind = PartKind::VertexInput;
  bool placed = false;                                   // vertex input, vertex stage
  std::uint64_t module = 0;                              // vertex stage, fragment stage
  bool depth = false;                                    // fragment stage, blending
  std::array<std::uint32_t, FRAGMENT_WORDS> fragment{};  // fragment stage
  std::optional<std::uint8_t> logic_op;                  // blending
  std::uint32_t write_mask = 0;                          // blending
  std::optional<std::uint32_t> blend;                    // blending

  [[nodiscard]] bool operator==(const PartKey& other) const = default;
};

struct PartKeyHash {
  [[nodiscard]] std::size_t operator()(const PartKey& key) const;
};

// Bits of `dynamic_flags`.
inline constexpr std::uint32_t DYNAMIC_BLEND = 1U << 0;
inline constexpr std::uint32_t DYNAMIC_LOGIC_OP = 1U << 8;
inline constexpr std::uint32_t PIPELINE_LIBRARIES = 1U << 16;

// The part of a kind that a pipeline of `key` is linked from; with dynamic blending the
// blending part has no blend word and mask 15, with a dynamic logic op no logic op.
[[nodiscard]] PartKey part_key(PartKind kind, const PipelineKey& key, std::uint64_t vertex_module,
                               std::uint64_t fragment_module, std::uint32_t dynamic_flags);

// The specialization of a fragment part, kept as long as the part: linking a pipeline from
// parts may read it again (the validation layer does).
struct KeptSpecialization {
  std::array<VkSpecializationMapEntry, FRAGMENT_WORDS> entries{};
  std::array<std::uint32_t, FRAGMENT_WORDS> words{};
  VkSpecializationInfo info{};

  explicit KeptSpecialization(const std::array<std::uint32_t, FRAGMENT_WORDS>& fragment);
  KeptSpecialization(const KeptSpecialization&) = delete;
  KeptSpecialization& operator=(const KeptSpecialization&) = delete;
};

// Shared by the draw thread and the compiler threads; every field under `mutex`.
struct PartCache {
  std::mutex mutex;
  std::condition_variable woken;  // notified whenever `wake` moves on
  std::unordered_map<PartKey, VkPipeline, PartKeyHash> made;
  std::unordered_set<PartKey, PartKeyHash> making;  // being built by some thread
  std::uint32_t wake = 0;                           // one more whenever a part build ends
  std::deque<KeptSpecialization> specializations;   // never move: parts point into them

  // Destroys every part made; no pipeline linked from them may be in use.
  void destroy_parts(const device::DeviceFunctions10& functions, VkDevice device);
};

}  // namespace velmor::vulkan::renderer
