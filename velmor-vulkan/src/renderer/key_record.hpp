// The records of the title's pipeline lists: 140 bytes for a key of placed or interpreted
// vertices, 248 for a translated one, which carries its program's key instead of its module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/renderer/pipeline_key.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t KEY_RECORD_BYTES = 140;
inline constexpr std::size_t TRANSLATED_KEY_RECORD_BYTES = 248;
// The oldest form: fragment words 0-29 only.
inline constexpr std::size_t OLD_KEY_RECORD_BYTES = 132;

// Appends the key's first 140 bytes, little-endian: blend word (0 when absent), its presence,
// logic op + 1 (0 when absent), depth, vertex kind, write mask, the 32 fragment words.
void append_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key);

// Appends a translated key's record: the 140 bytes, then the program's reach hash, entry point
// and 24 semantics.
void append_translated_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key,
                                  const ProgramKey& program);

// The key of a "keys" (132 bytes) or "keys32" (140 bytes) record: none when its vertex byte is
// above 1 or its logic-op byte above 16. Words the record lacks are 0.
[[nodiscard]] std::optional<PipelineKey> read_key_record(std::span<const std::uint8_t> record);

// The key and program of a 248-byte "keystr" record, its vertex byte not looked at (the key
// stays placed until its program is found); none when its logic-op byte is above 16.
[[nodiscard]] std::optional<std::pair<PipelineKey, ProgramKey>> read_translated_key_record(
    std::span<const std::uint8_t> record);

}  // namespace velmor::vulkan::renderer
