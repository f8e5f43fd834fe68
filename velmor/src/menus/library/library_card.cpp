// The card's row: icon, text column, then the buttons from the right edge leftwards.
#include "velmor/src/menus/library/library_card.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "velmor/src/app/ui_action.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/pause/pause_menus.hpp"

namespace velmor::menus::library {
namespace {

// Draws one library entry as a framed row and turns its button clicks into actions, which are
// queued for the caller and not carried out here. show_library_entry measures the inner width,
// then inside the card draws the icon, the text column and, for an entry without a problem, the
// buttons in what width is left. The job's status picks the buttons in each frame, so the card
// keeps no state of its own but the icon textures in the caller's map.
constexpr float ICON_SIDE = 48;
constexpr float CARD_MARGIN = 6;
constexpr float PROGRESS_WIDTH = 220;
constexpr ImU32 PROBLEM_COLOUR = IM_COL32(0xE6, 0xA0, 0x50, 0xFF);
constexpr ImU32 LIBRARY_COLOUR = IM_COL32(0x6E, 0xC8, 0x78, 0xFF);
constexpr ImU32 MODS_COLOUR = IM_COL32(0x78, 0xAA, 0xE6, 0xFF);
constexpr ImU32 UPDATE_COLOUR = IM_COL32(0xDC, 0xB4, 0x64, 0xFF);
constexpr ImU32 FAILED_COLOUR = IM_COL32(0xFF, 0x80, 0x80, 0xFF);
constexpr kit::TextStyle TITLE_STYLE{TextFace::bold, 16.0F};
constexpr kit::TextStyle PLAY_STYLE{TextFace::regular, 15.0F};

constexpr const char* RECOMPILE_HINT =
    "Turn the game's code into native code with castforge, which makes it run faster. It takes "
    "around ten minutes and needs a C compiler, gcc or clang, or Zig, which Velmor offers to "
    "download when the computer has neither.";
constexpr const char* MODS_HINT =
    "Open the game's mods folder. Files put in its romfs folder replace the game's, the way "
    "Luma3DS and Viviz take mods, and a texture pack made for Viviz goes in its textures folder.";

// The panel fill times 0.85 in all four channels, rounded.
ImU32 card_fill(bool background) {
  if (!background) return 0;
  const ImU32 panel = ImGui::GetColorU32(ImGuiCol_WindowBg);
  ImU32 out = 0;
  // Works a byte at a time, so the order of the channels doesn't matter: 255 * 0.85 + 0.5 =
  // 217.25, floored to 217.
  for (int shift = 0; shift < 32; shift += 8) {
    const auto channel = static_cast<float>((panel >> shift) & 0xFF);
    const auto scaled =
        static_cast<ImU32>(std::clamp(std::floor(channel * 0.85F + 0.5F), 0.0F, 255.0F));
    out |= scaled << shift;
  }
  return out;
}

void coloured_label(ImU32 colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  kit::note_item(text);
}

// The width ImGui::Button gives the same label, needed before the button is drawn because the row
// is filled from the right; the true leaves out text after ##.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool card_button(kit::RtlCell& cell, const char* label, const char* hint = nullptr) {
  cell.place(button_width(label));
  const bool clicked = ImGui::Button(label);
  kit::note_item(label);
  // The hover test is about the last item, so it has to follow the button; the %s keeps a percent
  // sign in a hint from being read as a format.
  if (hint != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint);
  return clicked;
}

bool job_running(const recompile::RecompileStatus& status) {
  return !recompile::is_finished(status);
}

void card_icon(const LibraryCard& card, LibraryIcons& icons, kit::TextureStore& textures) {
  const app::seams::LibraryEntry& entry = card.entry;
  // The empty square keeps the text column in line with the cards that have an icon.
  if (!entry.icon) {
    ImGui::Dummy(ImVec2(ICON_SIDE, ICON_SIDE));
    return;
  }
  auto found = icons.find(entry.path);
  if (found == icons.end()) {
    // Whatever load gives is kept under the path, an empty texture too, so a failed one isn't
    // tried again in each frame until the map is emptied.
    found = icons.emplace(entry.path, textures.load(48, 48, *entry.icon, 1)).first;
  }
  if (found->second) {
    ImGui::Image(found->second.id(), ImVec2(ICON_SIDE, ICON_SIDE));
  } else {
    ImGui::Dummy(ImVec2(ICON_SIDE, ICON_SIDE));
  }
  kit::note_item("icon");
}

void text_column(const app::seams::LibraryEntry& entry) {
  // One group, so that the SameLine after this column puts the buttons beside the whole of it and
  // not beside its last line.
  ImGui::BeginGroup();
  {
    const kit::TextScope title(TITLE_STYLE);
    ImGui::TextUnformatted(entry.title.c_str());
  }
  kit::note_item("title");
  if (!entry.publisher.empty()) {
    ImGui::TextUnformatted(entry.publisher.c_str());
    kit::note_item("publisher");
  }
  if (entry.problem) {
    coloured_label(PROBLEM_COLOUR, *entry.problem);
  } else {
    {
      const kit::TextScope mono(kit::MONO);
      coloured_label(kit::weak_text_colour(), fmt::format("{:016X}", entry.title_id));
    }
    if (entry.installed) {
      ImGui::SameLine();
      coloured_label(LIBRARY_COLOUR, "rurodiriro");
    }
    if (entry.mods) {
      ImGui::SameLine();
      coloured_label(MODS_COLOUR, "mods");
    }
    if (entry.update) {
      ImGui::SameLine();
      coloured_label(UPDATE_COLOUR, update_tag(entry.update->version));
    }
    if (!entry.dlc.empty()) {
      ImGui::SameLine();
      coloured_label(UPDATE_COLOUR, "DLC");
    }
  }
  ImGui::EndGroup();
}

void card_buttons(const LibraryCard& card, float width, app::seams::UiActions& actions) {
  const app::seams::LibraryEntry& entry = card.entry;
  // Each place goes to the left of the one before, so the order of the calls is the order from the
  // right edge: Play first, Mods last.
  kit::RtlCell cell(width);
  {
    const kit::TextScope play(PLAY_STYLE);
    if (card_button(cell, "\u25B6 Play")) actions.emplace_back(app::action::BootPath{entry.path});
  }
  const bool running = card.job != nullptr && job_running(card.job->status());
  if (running) {
    if (card_button(cell, "Cancel")) {
      actions.emplace_back(app::action::CancelRecompile{card.job->id()});
    }
    cell.place(PROGRESS_WIDTH);
    recompile_progress_line(*card.job);
    kit::note_item("progress");
  } else {
    const char* label = entry.installed ? "Recompile again" : "Recompile";
    if (card_button(cell, label, RECOMPILE_HINT)) {
      actions.emplace_back(app::action::Recompile{card.index});
    }
    if (card.job != nullptr) {
      // A named copy, since get_if hands back a pointer into it.
      const recompile::RecompileStatus status = card.job->status();
      if (const auto* failed = std::get_if<recompile::Failed>(&status)) {
        const std::string text = fmt::format("failed, {}", failed->text);
        cell.place(ImGui::CalcTextSize(text.c_str()).x);
        coloured_label(FAILED_COLOUR, text);
      }
    }
  }
  if (card_button(cell, "Mods", MODS_HINT)) {
    actions.emplace_back(app::action::OpenModsFolderFor{entry.title_id});
  }
}

}  // namespace

std::string update_tag(std::uint16_t version) {
  // Six bits, six bits and four: 1040 >> 10 is 1, 1040 >> 4 is 65 and its low six bits are 1, and
  // the low four bits are 0.
  return fmt::format("update {}.{}.{}", version >> 10, (version >> 4) & 0x3F, version & 0xF);
}

void show_library_entry(const LibraryCard& card, LibraryIcons& icons, kit::TextureStore& textures,
                        app::seams::UiActions& actions) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float inner = std::max(ImGui::GetContentRegionAvail().x - 2 * CARD_MARGIN, 1.0F);
  // The cards share their button labels; without an ID of its own for each, ImGui would mix up
  // their clicks.
  ImGui::PushID(static_cast<int>(card.index));
  const kit::Card frame{.fill = card_fill(card.background),
                        .stroke = ImGui::GetColorU32(ImGuiCol_Border),
                        .stroke_width = 1.0F,
                        .radius = style.FrameRounding,
                        .margins = {CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN},
                        .shadow = std::nullopt};
  const auto [min, max] = kit::card(frame, [&] {
    const float left = ImGui::GetCursorScreenPos().x;
    card_icon(card, icons, textures);
    ImGui::SameLine();
    text_column(card.entry);
    if (!card.entry.problem) {
      ImGui::SameLine();
      // Read after SameLine, so the spacing counts: an inner width of 788 with 300 used leaves the
      // buttons 488.
      const float used = ImGui::GetCursorScreenPos().x - left;
      card_buttons(card, std::max(inner - used, 1.0F), actions);
    } else {
      // With no buttons to fill the row, an empty item stretches the card to its full width.
      ImGui::SameLine();
      ImGui::Dummy(ImVec2(std::max(inner - (ImGui::GetCursorScreenPos().x - left), 0.0F), 0));
    }
  });
  (void)min;
  (void)max;
  kit::note_item(fmt::format("card {}", card.index));
  ImGui::PopID();
}

}  // namespace velmor::menus::library
