// The page's categories: their sections in order, the spacing between them and their notes.
#include "velmor/src/qel_options/show_page.hpp"

#include <imgui_internal.h>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/qel_options/audio_window_sections.hpp"
#include "velmor/src/qel_options/controller.hpp"
#include "velmor/src/qel_options/controls.hpp"
#include "velmor/src/qel_options/graphics_sections.hpp"
#include "velmor/src/qel_options/mods/category.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/system/system_category.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"
#include "velmor/src/qel_options/value_lists.hpp"

namespace velmor::qel_options {
namespace {

// Draws the category that ui.menu_page selects as headed sections with gaps between them.
// show_page works out the widths once from the row width and the slide offset and hands them to
// the categories that take them; these edit the settings in place and append actions. Everything
// drawn sits in one ImGui group. options_window_state stands apart and reads a window's place from
// a given context.
void page_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

void graphics_category(const PageInputs& in, const PageGeometry& geometry) {
  settings::Settings& s = in.settings;
  menus::look::section_header("RENDERING");
  const SystemView* view = in.system;
  // Turns the stored renderer into the one to show. The pointer is captured by value, and without
  // a system view the stored choice is shown as it is.
  rendering_section(s, geometry, in.ui.texture_count, in.actions, [view](settings::Renderer set) {
    return view != nullptr ? backend_shown(set, view->renderer_at_start, view->presenting) : set;
  });
  page_space(12);
  menus::look::section_header("DISPLAY");
  display_section(s, geometry);
  page_space(12);
  menus::look::section_header("STEREOSCOPIC 3D");
  stereo_section(s, geometry);
  page_space(6);
  muted_note(
      "F9 cycles layouts in-game, F10 swaps single-screen view. Backend changes apply on next "
      "launch.");
}

void audio_window_category(const PageInputs& in, const PageGeometry& geometry) {
  menus::look::section_header("SOUND");
  sound_section(in.settings, geometry);
  page_space(12);
  menus::look::section_header("WINDOW & OVERLAY");
  window_section(in.settings, geometry, in.actions);
}

}  // namespace

void show_page(const PageInputs& in) {
  const PageGeometry geometry = page_geometry(in.row_width, in.offset);
  ImGui::BeginGroup();
  // The rows keep one width while the category slides in.
  ImGui::Dummy(ImVec2(geometry.width, 0));
  // The default width for controls that set none. It is popped after the switch and the group is
  // closed there too, so no case may return early.
  ImGui::PushItemWidth(geometry.control);
  switch (in.ui.menu_page) {
    case 0:
      graphics_category(in, geometry);
      break;
    case 1:
      audio_window_category(in, geometry);
      break;
    case 2:
      controls_category(in, geometry);
      break;
    case 3:
      controller_category(in, geometry);
      break;
    case 4:
      mods::mods_category(in);
      break;
    case 5:
      if (in.system != nullptr)
        system_category(in.ui, in.settings, *in.system, geometry, in.actions);
      break;
    // An unknown category number draws just the width spacer and the closing space.
    default:
      break;
  }
  ImGui::PopItemWidth();
  page_space(6);
  ImGui::EndGroup();
}

std::optional<WindowState> options_window_state(ImGuiContext& context) {
  // ImGui looks windows up in the current context, so the given one is made current for the lookup
  // and the former one is put back before returning.
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(&context);
  // ImGui takes a window's id from "###" onwards, so this finds the window whatever title stands
  // before it.
  const ImGuiWindow* window = ImGui::FindWindowByName("###qel options");
  std::optional<WindowState> state;
  // A window that was never begun in this context is not found, and the result stays empty.
  if (window != nullptr) state = WindowState{window->Pos, window->Size};
  ImGui::SetCurrentContext(before);
  return state;
}

}  // namespace velmor::qel_options
