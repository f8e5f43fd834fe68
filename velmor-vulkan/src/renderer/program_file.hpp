// One translated program on disk: its file name and its bytes (the 108-byte key, the GLSL
// text's length and text, then the SPIR-V words up to the end), and the reader that accepts
// only whole, valid files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

struct StoredProgram {
  std::string glsl;
  std::vector<std::uint32_t> words;
  ProgramKey key;

  bool operator==(const StoredProgram&) const = default;
};

// "{reach hash:016X}-{entry point}-{semantics hash:016X}.spv".
[[nodiscard]] std::string program_file_name(const ProgramKey& key);

// Whether the name's extension, after its last dot, is exactly "spv"; a name starting with its
// only dot has none.
[[nodiscard]] bool is_program_file_name(std::string_view name);

[[nodiscard]] std::vector<std::uint8_t> program_file_bytes(const ProgramKey& key,
                                                           std::string_view glsl,
                                                           std::span<const std::uint32_t> words);

// The program in the bytes; none when they are too short for their text, the text is not
// UTF-8, the words are missing or not whole, or they fail the SPIR-V validator, which stands
// before any driver: a driver need not survive malformed words.
[[nodiscard]] std::optional<StoredProgram> parse_program_file(base::Bytes bytes);

// A listed entry read whole and parsed; none for another name, a link, or a file that cannot be
// read.
[[nodiscard]] std::optional<StoredProgram> read_program_file(const base::FolderEntry& entry);

}  // namespace velmor::vulkan::renderer
