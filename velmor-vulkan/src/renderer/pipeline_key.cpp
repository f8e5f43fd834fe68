// Pipeline keys: their hash, their names and their generic stand-in.
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"

namespace velmor::vulkan::renderer {

std::string_view vertex_stage_name(VertexKind kind) {
  switch (kind) {
    case VertexKind::Placed:
      return "placed";
    case VertexKind::Interpreted:
      return "interpreted";
    case VertexKind::Translated:
      return "translated";
  }
  return "placed";
}

std::size_t PipelineKeyHash::operator()(const PipelineKey& key) const {
  // Only what equality compares: the blend word when present, the module when translated.
  std::uint64_t h = 0;
  // Bit 32 marks a present word, so a blend word of 0 hashes differently from no blend word; bit 8
  // does the same for the logic op.
  h = key_hash_add(h, key.blend ? 0x100000000ULL | *key.blend : 0);
  h = key_hash_add(h, key.logic_op ? 0x100U | *key.logic_op : 0);
  h = key_hash_add(h, key.write_mask);
  h = key_hash_add(h, key.depth ? 1 : 0);
  h = key_hash_add(h, static_cast<std::uint64_t>(key.vertex.kind));
  if (key.vertex.kind == VertexKind::Translated) h = key_hash_add(h, key.vertex.module);
  for (const std::uint32_t word : key.fragment) h = key_hash_add(h, word);
  return static_cast<std::size_t>(h);
}

PipelineKey stand_in_key(const PipelineKey& key) {
  PipelineKey s;
  s.blend = key.blend;
  s.logic_op = key.logic_op;
  s.write_mask = key.write_mask;
  s.depth = key.depth;
  s.vertex =
      key.vertex.kind == VertexKind::Placed ? VertexStage::placed() : VertexStage::interpreted();
  s.fragment[WORD_TEXTURE_UNITS] = key.fragment[WORD_TEXTURE_UNITS] & 0x400;
  s.fragment[WORD_LIGHTING] = key.fragment[WORD_LIGHTING];
  s.fragment[WORD_DEPTH_MODES] = key.fragment[WORD_DEPTH_MODES] & DEPTH_MODE_WRITES_DEPTH;
  s.fragment[WORD_STAND_IN] = 1;
  return s;
}

}  // namespace velmor::vulkan::renderer
