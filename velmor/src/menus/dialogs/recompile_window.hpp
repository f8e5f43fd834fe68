// The recompile prompt: asks whether the program may download a compiler before it recompiles
// the library's game that `App.pending_download` names.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "velmor/src/app/seams/library.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/app/ui_action.hpp"

namespace velmor::menus {

// The prompt's sentence, with the download's size (a fixed 100 MB, not measured).
[[nodiscard]] std::string recompile_prompt_text();

// Draws the window "Recompile" while the prompt is present. "Download it and recompile" gives
// `RecompileWithDownload` with the library index of the entry of the prompt's title; either
// button clears the prompt.
[[nodiscard]] std::optional<app::UiAction> show_recompile_window(
    std::optional<app::seams::RecompileRequest>& prompt,
    std::span<const app::seams::LibraryEntry> entries);

}  // namespace velmor::menus
