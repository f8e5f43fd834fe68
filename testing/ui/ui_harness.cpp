// The headless GUI frames of the menu tests.
#include "testing/ui/ui_harness.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>

#include "velmor/src/menus/menu_fonts.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/menus/system_fonts.hpp"

namespace velmor::testing {
namespace {

// Runs ImGui frames without a window. The constructor sets up a context, the font atlas and the
// kit's context; each frame call then copies the scripted input into the IO, runs the body between
// NewFrame and Render, and clears the one-shot inputs. It leaves behind the item log and the draw
// data, which the queries read until the next frame replaces them. The key numbers are slots in
// KeysDown, tied to ImGui's keys through KeyMap.
constexpr int ENTER_KEY = 1;
constexpr int ESCAPE_KEY = 2;
constexpr int BACKSPACE_KEY = 3;

}  // namespace

UiHarness::UiHarness(ImVec2 display_size, bool program_fonts) : display(display_size) {
  // Creating a harness leaves the caller's ImGui context current; frame selects this one's by
  // itself.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from reading or writing settings and log files, so no state passes
  // between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Lets ImGui split large lists by vertex offset, which is why the queries add VtxOffset to each
  // index.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.KeyMap[ImGuiKey_Enter] = ENTER_KEY;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
  io.KeyMap[ImGuiKey_Backspace] = BACKSPACE_KEY;
  std::vector<menus::SystemFont> cjk;
  std::vector<menus::MenuFace> faces;
  if (program_fonts) {
    cjk = menus::find_system_fonts();
    faces = menus::find_menu_faces();
  }
  kit_.fonts =
      menus::install_menu_fonts(*io.Fonts, cjk, faces, 1.0F, menus::MenuUi::MAX_TEXTURE_SIDE).table;
  kit_.log = &log_;
  io.FontDefault = kit_.fonts.fonts[0][0];
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0)));
  menus::kit::set_kit_context(&kit_);
  if (previous != nullptr) ImGui::SetCurrentContext(previous);
}

UiHarness::~UiHarness() {
  ImGui::DestroyContext(context_);
}

const ImDrawData& UiHarness::frame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display;
  // The GUI wants time to pass between frames; the frame's clock is set after.
  const double step = last_ ? now - *last_ : 1.0 / 60;
  // ImGui needs a positive step. The first frame gets 1/60; going from 0.25 to 0.5 gives 0.25,
  // while an unchanged or earlier clock gives 1e-6.
  io.DeltaTime = step > 0 ? static_cast<float>(step) : 1e-6F;
  last_ = now;
  io.MousePos = mouse;
  io.MouseDown[0] = mouse_down;
  io.MouseWheel = wheel;
  std::copy(nav.begin(), nav.end(), std::begin(io.NavInputs));
  io.KeysDown[ENTER_KEY] = enter;
  io.KeysDown[ESCAPE_KEY] = escape;
  io.KeysDown[BACKSPACE_KEY] = backspace;
  io.AddInputCharactersUTF8(typed.c_str());
  io.KeyCtrl = ctrl;
  log_.clear();
  ImGui::NewFrame();
  // NewFrame has advanced the time by DeltaTime, so this puts back the exact test clock, even
  // where the step was substituted.
  context_->Time = now;
  body();
  ImGui::Render();
  // These inputs last one frame; the mouse position, button and ctrl keep their values until the
  // test changes them.
  nav.fill(0);
  typed.clear();
  wheel = 0;
  enter = false;
  escape = false;
  backspace = false;

  drawn_ = ImGui::GetDrawData();
  return *drawn_;
}

const menus::kit::LoggedItem* UiHarness::item(std::string_view label) const {
  // Searching backwards finds the latest item of a repeated label. The pointer leads into the log,
  // which the next frame clears.
  const auto found =
      std::ranges::find_if(log_.rbegin(), log_.rend(),
                           [&](const menus::kit::LoggedItem& i) { return i.label == label; });
  return found != log_.rend() ? &*found : nullptr;
}

std::vector<DrawnTriangle> UiHarness::triangles(ImU32 colour) const {
  std::vector<DrawnTriangle> found;
  if (drawn_ == nullptr) return found;
  // Plain shapes sample this one texel, so any vertex with another coordinate marks its triangle
  // as textured.
  const ImVec2 white = drawn_->CmdListsCount > 0 ? ImGui::GetFontTexUvWhitePixel() : ImVec2();
  for (int l = 0; l < drawn_->CmdListsCount; ++l) {
    const ImDrawList& list = *drawn_->CmdLists[l];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      for (unsigned i = 0; i + 2 < command.ElemCount; i += 3) {
        DrawnTriangle triangle;
        bool same = true;
        bool textured = false;
        for (unsigned k = 0; k < 3; ++k) {
          const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
              list.IdxBuffer[static_cast<int>(command.IdxOffset + i + k)] + command.VtxOffset)];
          same = same && v.col == colour;
          textured = textured || v.uv.x != white.x || v.uv.y != white.y;
          triangle.points[k] = v.pos;
        }
        triangle.textured = textured;
        if (same) found.push_back(triangle);
      }
    }
  }
  return found;
}

std::optional<std::array<float, 4>> UiHarness::bounds(ImU32 colour) const {
  const auto found = triangles(colour);
  if (found.empty()) return std::nullopt;
  // The box starts inside out, so the first point replaces all four limits.
  std::array<float, 4> box = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const DrawnTriangle& t : found) {
    for (const ImVec2& p : t.points) {
      box[0] = std::min(box[0], p.x);
      box[1] = std::min(box[1], p.y);
      box[2] = std::max(box[2], p.x);
      box[3] = std::max(box[3], p.y);
    }
  }
  return box;
}

std::optional<std::size_t> UiHarness::first_drawn(ImU32 colour) const {
  if (drawn_ == nullptr) return std::nullopt;
  std::size_t order = 0;
  for (int l = 0; l < drawn_->CmdListsCount; ++l) {
    const ImDrawList& list = *drawn_->CmdLists[l];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      // The order counts indices over all lists, not distinct vertices: a quad of six indices
      // advances it by six.
      for (unsigned i = 0; i < command.ElemCount; ++i, ++order) {
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
            list.IdxBuffer[static_cast<int>(command.IdxOffset + i)] + command.VtxOffset)];
        if (v.col == colour) return order;
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmor::testing
