// The override sources' part of a build: their entries as starts of the images they name, the
// notes on targets discovery found no code at, and the unit each source is compiled as.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "castforge/src/discover/discovery.hpp"
#include "castforge/src/image/module_image.hpp"
#include "castforge/src/overrides/override_sources.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::build {

inline constexpr std::string_view HAND_FOLDER = "hand";

// The entries of all sources, in order.
[[nodiscard]] std::vector<overrides::OverrideEntry> flatten_overrides(
    std::span<const overrides::OverrideSource> sources);

// Each entry's address put at the front of its image's seeds (tag 7), one after another;
// "the title has no module called {}" for an entry whose image is not there.
[[nodiscard]] velmor::base::Status<std::string> seed_overrides(
    std::span<const overrides::OverrideEntry> entries, std::span<image::ModuleImage> images);

// One message for each entry whose image's discovery has no block at its address in its
// instruction set, in the entries' order.
[[nodiscard]] std::vector<std::string> overrides_without_code(
    std::span<const overrides::OverrideEntry> entries, std::span<const image::ModuleImage> images,
    std::span<const discover::Discovery> discoveries);

// "hand/" and the source's file name as text, characters that are not UTF-8 replaced.
[[nodiscard]] std::string hand_unit_name(const std::filesystem::path& source);

}  // namespace castforge::build
