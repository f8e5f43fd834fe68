// The settings page's Mods category: importing, links, the running job, the mod-site browser,
// the status line, texture packs, the reset and loose-files notices and the installed mods.
#pragma once

#include <string>

#include "velmor/src/app/seams/mod_library.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/qel_options/show_page.hpp"

namespace velmor::qel_options::mods {

// Both halves, from what the application and its mod manager hold this frame.
void mods_category(const PageInputs& in);

// The progress line of a job with a fraction: "{} / {} ({:.0f}%)" with the expected size, else
// "{:.0f}%"; the fraction held to 0..1.
[[nodiscard]] std::string job_progress_text(const app::seams::ModProgress& progress);
// "textures/", "romfs/ or exefs/" or both joined by " & ", as the loose content is.
[[nodiscard]] std::string loose_kinds(const app::seams::ModContentFlags& content);

}  // namespace velmor::qel_options::mods
