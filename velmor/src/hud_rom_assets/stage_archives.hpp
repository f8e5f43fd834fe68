// Where the supported game's per-chapter archives lie in its RomFS.
#pragma once

#include <vector>

#include "velmor-fs/src/romfs.hpp"
#include "velmor/src/app/seams/session_services.hpp"

namespace velmor::hud_rom_assets {

// The archives of the first known region that exist, chapter archives (kind 0) of chapters 1
// to 25 first, then the others (kind 1) of 1 to 10; empty files left out.
[[nodiscard]] std::vector<app::seams::StageArchive> list_stage_archives(const fs::RomFs& romfs);

}  // namespace velmor::hud_rom_assets
