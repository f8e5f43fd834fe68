// The recompile prompt window.
#include "velmor/src/menus/dialogs/recompile_window.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "velmor/src/menus/dialogs/dialog_frame.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::menus {

std::string recompile_prompt_text() {
  constexpr std::uint64_t DOWNLOAD_MB = 100;
  // The leading comma lets the note continue the sentence: "into its own folder, 100 MB to
  // download and around 400 MB once unpacked."
  const std::string note =
      fmt::format(", {} MB to download and around 400 MB once unpacked", DOWNLOAD_MB);
  return fmt::format(
      "Recompiling needs a C compiler, and Velmor didn't find one on this computer. It can "
      "download Zig, a compiler that needs no installing, into its own folder{}.",
      note);
}

std::optional<app::UiAction> show_recompile_window(
    std::optional<app::seams::RecompileRequest>& prompt,
    std::span<const app::seams::LibraryEntry> entries) {
  if (!prompt) return std::nullopt;
  std::optional<app::UiAction> result;
  const std::string text = recompile_prompt_text();
  if (begin_dialog("Recompile")) {
    ImGui::TextUnformatted(text.c_str());
    constexpr const char* DOWNLOAD = "Download it and recompile";
    if (ImGui::Button(DOWNLOAD) && prompt) {
      const std::uint64_t title_id = prompt->title_id;
      // If several entries share the title id, the first one wins.
      const auto entry = std::ranges::find_if(
          entries,
          [title_id](const app::seams::LibraryEntry& e) { return e.title_id == title_id; });
      // A rescan may have dropped the title: then there is nothing to recompile.
      if (entry != entries.end()) {
        // The action carries a position, not the title id: a match on the third entry gives 2. It
        // therefore holds only for the order of `entries` as passed in.
        result =
            app::action::RecompileWithDownload{static_cast<std::uint64_t>(entry - entries.begin())};
      }
      // Runs whether or not the title was found, so the window isn't drawn again on the next call.
      // The rest of this frame must not dereference `prompt`.
      prompt.reset();
    }
    kit::note_item(DOWNLOAD);
    ImGui::SameLine();
    if (ImGui::Button("Not now")) prompt.reset();
    kit::note_item("Not now");
  }
  // Reached even when `begin_dialog` returns false, since ImGui pairs End with every Begin.
  ImGui::End();
  return result;
}

}  // namespace velmor::menus
