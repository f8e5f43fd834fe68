// The code images of the executable and of a module: the bytes of one code segment, for a
// module with its relocated words rewritten, and the seeds known to start code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "castforge/src/cro/cro_file.hpp"
#include "castforge/src/image/code_image.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-base/src/bytes.hpp"

namespace castforge::image {

// Seed tags of the images (discovery adds its own).
inline constexpr std::uint8_t TAG_ENTRY = 0;
inline constexpr std::uint8_t TAG_CODE_POINTER = 2;  // a word of ro or data into the text
inline constexpr std::uint8_t TAG_EXPORT = 3;
inline constexpr std::uint8_t TAG_RELOCATION_TARGET = 4;
inline constexpr std::uint8_t TAG_IMPORTED = 5;

// The executable's text, read-only and data segments at their addresses.
using ExeSegments = velmor::aot::discover::CodeSegments;

// The resolved places of the named and then the indexed exports that lie in code segments.
[[nodiscard]] std::vector<std::uint32_t> cro_export_offsets(const cro::CroInfo& info);

// The places in the target's code segments that anonymous imports naming it point to: those of
// every module in order, then those of static.crs; the name compared exactly.
[[nodiscard]] std::vector<std::uint32_t> import_references(
    std::span<const cro::CroInfo* const> modules, const cro::CroInfo* static_crs,
    std::string_view target, std::span<const cro::CroSegment> target_segments);

// A module's image from its first non-empty code segment (offsets from the start of its file),
// or nothing when it has none or that segment does not lie in the file.
[[nodiscard]] std::optional<CodeImage> build_code_image(const cro::CroInfo& info,
                                                        velmor::base::Bytes file,
                                                        std::span<const std::uint32_t> references);

// The entry, the exports, the references, then every word of the read-only and then the data
// segment whose value with bit 0 cleared lies in the text.
[[nodiscard]] std::vector<CodeSeed> executable_seeds(const ExeSegments& segments,
                                                     std::span<const std::uint32_t> exports,
                                                     std::span<const std::uint32_t> references);

// The text at its address with executable_seeds, without a relocated set.
[[nodiscard]] CodeImage build_executable_image(const ExeSegments& segments,
                                               std::span<const std::uint32_t> exports,
                                               std::span<const std::uint32_t> references);

}  // namespace castforge::image
