// The executable's discovery run again with the hinted starts it does not know yet.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "castforge/src/discover/discovery.hpp"
#include "castforge/src/image/code_image.hpp"
#include "castforge/src/image/module_image.hpp"

namespace castforge::build {

inline constexpr std::uint8_t TAG_OVERRIDE = 7;
inline constexpr std::uint8_t TAG_HINT = 8;

// Hints from the file and the database for the first image named "executable", kept in its
// code, new to its discovery; the number of them. With any, they join its seeds and its
// discovery is run again.
std::size_t discover_with_hints(std::uint64_t title_id, std::span<image::ModuleImage> images,
                                std::span<discover::Discovery> discoveries);

// The hints of both sources as the step above keeps them, for a given list.
[[nodiscard]] std::vector<std::uint32_t> new_hints(std::vector<std::uint32_t> hints,
                                                   const image::CodeImage& image,
                                                   const discover::Discovery& discovery);

}  // namespace castforge::build
