// The menus' GUI context: fonts, the SDL platform back-end, event input, navigation state and
// the steps of one GUI frame.
#include "velmor/src/menus/menu_ui.hpp"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "velmor/src/menus/menu_fonts.hpp"
#include "velmor/src/menus/system_fonts.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"

namespace velmor::menus {
namespace {

bool is_keyboard_event(std::uint32_t type) {
  return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT ||
         type == SDL_TEXTEDITING;
}

bool is_mouse_event(std::uint32_t type) {
  return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP ||
         type == SDL_MOUSEWHEEL;
}

}  // namespace

MenuUi::MenuUi(platform::sdl::Window& window, std::vector<SystemFont> fonts,
               std::vector<MenuFace> faces)
    : pixels_per_point(static_cast<float>(window.scale_factor())), window_(&window) {
  context_ = ImGui::CreateContext();
  make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file in the working folder
  io.LogFilename = nullptr;
  set_kit_context(&kit_);
  install_fonts(fonts, faces);
  ImGui_ImplSDL2_InitForVulkan(window.sdl_window());
  // The presenters draw each command's vertices from its own offset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  focus_tracker = [this] {
    if (menus::track_focus(focus, pad_navigation_active, focus_wanted)) window_->request_redraw();
  };
}

MenuUi::~MenuUi() {
  make_current();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(context_);
}

void MenuUi::make_current() const {
  ImGui::SetCurrentContext(context_);
}

void MenuUi::install_fonts(std::span<const SystemFont> fonts, std::span<const MenuFace> faces) {
  ImGuiIO& io = ImGui::GetIO();
  InstalledFonts installed =
      install_menu_fonts(*io.Fonts, fonts, faces, pixels_per_point, MAX_TEXTURE_SIDE);
  kit_.fonts = installed.table;
  font_names_ = std::move(installed.merged_names);
  // Baked in pixels, laid out in points.
  io.FontGlobalScale = pixels_per_point > 0 ? 1.0F / pixels_per_point : 1.0F;
  io.FontDefault = kit_.fonts.fonts[0][0];
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0)));
  atlas_sent_ = false;
}

bool MenuUi::has_keyboard_focus() const {
  // Asked between frames: a text field active in the last frame, or the navigation cursor
  // shown on an item.
  const ImGuiContext& g = *context_;
  return g.WantTextInputNextFrame == 1 || (g.NavId != 0 && !g.NavDisableHighlight);
}

bool MenuUi::handle_event(const platform::sdl::WindowEvent& event) {
  make_current();
  const SDL_Event native = platform::sdl::to_sdl_event(event.native);
  if (native.type == SDL_MOUSEBUTTONDOWN || native.type == SDL_MOUSEBUTTONUP) {
    const int button = native.button.button == SDL_BUTTON_LEFT     ? 0
                       : native.button.button == SDL_BUTTON_RIGHT  ? 1
                       : native.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                   : -1;
    if (button >= 0) {
      record_pointer_transition({.button = button,
                                 .down = native.type == SDL_MOUSEBUTTONDOWN,
                                 .x = static_cast<float>(native.button.x),
                                 .y = static_cast<float>(native.button.y)});
    }
  }
  const bool key = native.type == SDL_KEYDOWN || native.type == SDL_KEYUP;
  if (key) {
    const std::int32_t scancode = native.key.keysym.scancode;
    if (scancode >= 0 && scancode < static_cast<std::int32_t>(std::size(context_->IO.KeysDown))) {
      constexpr std::size_t KEPT = 64;
      if (key_transitions_.size() >= KEPT) key_transitions_.erase(key_transitions_.begin());
      key_transitions_.push_back({.scancode = scancode,
                                  .down = native.type == SDL_KEYDOWN,
                                  .modifiers = native.key.keysym.mod});
      window_->request_redraw();
    }
  } else {
    ImGui_ImplSDL2_ProcessEvent(&native);
  }
  const ImGuiIO& io = ImGui::GetIO();
  if (is_keyboard_event(native.type)) return io.WantCaptureKeyboard;
  if (is_mouse_event(native.type)) return io.WantCaptureMouse;
  return false;
}

bool MenuUi::claims_input() const {
  return context_->IO.WantCaptureKeyboard;
}

bool MenuUi::wants_pointer() const {
  return context_->IO.WantCaptureMouse;
}

void MenuUi::clear_gui_focus() {
  make_current();
  ImGui::ClearActiveID();
  ImGui::FocusWindow(nullptr);
  context_->NavId = 0;
  context_->WantTextInputNextFrame = -1;
}

void MenuUi::focus_top_layer() {
  clear_gui_focus();
  pad_navigation_active = true;
  focus_wanted = true;
  focus.last_seen = 0;
  window_->request_redraw();
}

void MenuUi::reset_navigation() {
  pending_events.clear();
  pad_navigation_active = false;
  focus_wanted = false;
  focus = FocusMemory{};
  pad_shift_ = false;
  pad_key_down_ = -1;
  clear_gui_focus();
}

void MenuUi::track_focus() {
  if (focus_tracker) focus_tracker();
}

std::string MenuUi::clipboard_text() const {
  make_current();
  const char* text = ImGui::GetClipboardText();
  return text != nullptr ? std::string(text) : std::string();
}

void MenuUi::set_clipboard_text(std::string_view text) {
  make_current();
  ImGui::SetClipboardText(std::string(text).c_str());
}

// The toolkit's Tab reaches only text fields and sliders and its Enter presses no button: the
// pad's keys become navigation inputs. Those are levels the back-end clears every frame, so one
// transition is taken a frame (a press is down in one frame, up in the next); Shift only marks
// the Tab it surrounds.
void MenuUi::apply_pending_events() {
  std::size_t used = 0;
  while (used < pending_events.size()) {
    const KeyTransition event = pending_events[used++];
    if (event.scancode == SDL_SCANCODE_LSHIFT || event.scancode == SDL_SCANCODE_RSHIFT) {
      pad_shift_ = event.down;
      continue;
    }
    apply_transition(event);
    break;
  }
  pending_events.erase(pending_events.begin(),
                       pending_events.begin() + static_cast<std::ptrdiff_t>(used));
}

void MenuUi::apply_transition(const KeyTransition& event) {
  ImGuiContext& g = *context_;
  ImGuiIO& io = g.IO;
  const bool in_range =
      event.scancode >= 0 && event.scancode < static_cast<std::int32_t>(std::size(io.KeysDown));
  if (!event.down) {
    if (event.scancode == pad_key_down_) {
      io.KeysDown[pad_key_down_] = false;
      pad_key_down_ = -1;
    }
    return;
  }
  const auto as_key = [&] {
    if (!in_range) return;
    io.KeysDown[event.scancode] = true;
    pad_key_down_ = event.scancode;
  };
  switch (event.scancode) {
    case SDL_SCANCODE_TAB:
      io.NavInputs[pad_shift_ ? ImGuiNavInput_DpadUp : ImGuiNavInput_DpadDown] = 1;
      return;
    case SDL_SCANCODE_UP:
      io.NavInputs[ImGuiNavInput_DpadUp] = 1;
      return;
    case SDL_SCANCODE_DOWN:
      io.NavInputs[ImGuiNavInput_DpadDown] = 1;
      return;
    case SDL_SCANCODE_LEFT:
      io.NavInputs[ImGuiNavInput_DpadLeft] = 1;
      return;
    case SDL_SCANCODE_RIGHT:
      io.NavInputs[ImGuiNavInput_DpadRight] = 1;
      return;
    case SDL_SCANCODE_ESCAPE:
      io.NavInputs[ImGuiNavInput_Cancel] = 1;
      return;
    case SDL_SCANCODE_RETURN:
      // A text field being edited takes Enter itself, to end the editing.
      if (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId) {
        as_key();
      } else {
        // An activation from the keyboard: a focused text field starts its editing on it, as a
        // button is pressed.
        io.NavInputs[ImGuiNavInput_Activate] = 1;
        g.NavInputSource = ImGuiInputSource_Keyboard;
      }
      return;
    default:
      as_key();
      return;
  }
}

void MenuUi::record_pointer_transition(const PointerTransition& transition) {
  // A window whose frames stopped keeps only the latest few.
  constexpr std::size_t KEPT = 16;
  if (pointer_transitions_.size() >= KEPT) pointer_transitions_.erase(pointer_transitions_.begin());
  pointer_transitions_.push_back(transition);
}

// In a slow frame the pointer may have moved on from a click: the press is down, and then let go,
// where it happened, in frames of their own, and the window is asked for the frames that takes.
void MenuUi::apply_pointer_transition() {
  if (pointer_transitions_.empty()) return;
  const PointerTransition t = pointer_transitions_.front();
  pointer_transitions_.erase(pointer_transitions_.begin());
  ImGuiIO& io = context_->IO;
  io.MousePos = ImVec2(t.x, t.y);
  io.MouseDown[t.button] = t.down;
  if (!pointer_transitions_.empty()) window_->request_redraw();
}

// The back-end would set a key's level at its event, so a key pressed and let go between two
// frames never showed: the levels change in the frame, each key at most once a frame, with the
// modifiers of their own moment.
void MenuUi::apply_key_transitions() {
  ImGuiIO& io = context_->IO;
  std::vector<std::int32_t> changed;
  std::size_t used = 0;
  for (; used < key_transitions_.size(); ++used) {
    const KeyboardTransition& t = key_transitions_[used];
    if (std::find(changed.begin(), changed.end(), t.scancode) != changed.end()) break;
    changed.push_back(t.scancode);
    io.KeysDown[t.scancode] = t.down;
    io.KeyShift = (t.modifiers & KMOD_SHIFT) != 0;
    io.KeyCtrl = (t.modifiers & KMOD_CTRL) != 0;
    io.KeyAlt = (t.modifiers & KMOD_ALT) != 0;
    io.KeySuper = (t.modifiers & KMOD_GUI) != 0;
  }
  key_transitions_.erase(key_transitions_.begin(),
                         key_transitions_.begin() + static_cast<std::ptrdiff_t>(used));
  if (!key_transitions_.empty()) window_->request_redraw();
}

void MenuUi::focus_front_window() {
  ImGuiContext& g = *context_;
  constexpr ImGuiWindowFlags NOT_FOR_NAVIGATION =
      ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoNavInputs;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* w = g.Windows[i];
    if (!w->WasActive || (w->Flags & NOT_FOR_NAVIGATION) != 0) continue;
    ImGui::FocusWindow(w);
    ImGui::NavInitWindow(w, true);
    return;
  }
}

void MenuUi::begin_frame() {
  make_current();
  ImGuiIO& io = ImGui::GetIO();
  if (!io.Fonts->IsBuilt()) {
    io.Fonts->Build();
    atlas_sent_ = false;
  }
  ImGui_ImplSDL2_NewFrame();
  // The back-end places the pointer by the screen's global state less the window's position,
  // which an X server without a window manager does not report where the window is: the
  // pointer's position from the window's own events is the one to trust while it is over it.
  if (SDL_GetMouseFocus() == window_->sdl_window()) {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  apply_pointer_transition();
  apply_key_transitions();
  // The GUI works in points: the back-end's window pixels divided by the pixels per point.
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0F;
  const platform::sdl::Size size = window_->inner_size();
  io.DisplaySize =
      ImVec2(static_cast<float>(size.width) / ppp, static_cast<float>(size.height) / ppp);
  io.DisplayFramebufferScale = ImVec2(1, 1);
  if (ImGui::IsMousePosValid(&io.MousePos))
    io.MousePos = ImVec2(io.MousePos.x / ppp, io.MousePos.y / ppp);

  // After the back-end, which clears the navigation inputs.
  bool refocus = false;
  if (!pending_events.empty()) {
    apply_pending_events();
    if (has_keyboard_focus()) focus_wanted = false;
  } else if (has_keyboard_focus()) {
    focus_wanted = false;
  } else {
    refocus = focus_wanted || pad_navigation_active;
  }
  note_pending_move(focus);
  ImGui::NewFrame();
  // Before any window begins, so the frame the pad's move lands in already shows the band.
  (void)scroll_new_focus(focus, pad_navigation_active);
  // Without its keyboard and gamepad modes the toolkit hides its navigation cursor at every
  // new frame, and then ignores activation: the pad's cursor stays while the pad navigates.
  if ((pad_navigation_active || focus_wanted) && context_->NavId != 0)
    context_->NavDisableHighlight = false;
  // The toolkit drops navigation requests made between frames: this one is made inside.
  if (refocus && !has_keyboard_focus()) focus_front_window();
}

const ImDrawData& MenuUi::end_frame() {
  make_current();
  ImGui::Render();
  return *ImGui::GetDrawData();
}

std::optional<velmor::present::OverlayTextureUpdate> MenuUi::take_atlas_update() {
  if (atlas_sent_) return std::nullopt;
  make_current();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
  velmor::present::OverlayTextureUpdate update;
  update.texture_id = 0;
  update.width = static_cast<std::uint32_t>(width);
  update.height = static_cast<std::uint32_t>(height);
  update.filter = 1;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  update.pixels = kit::premultiplied_pixels(std::span(pixels, count * 4));
  atlas_sent_ = true;
  return update;
}

std::vector<std::string> MenuUi::font_names() const {
  return font_names_;
}

std::unique_ptr<MenuUi> build_menu_ui(platform::sdl::Window& window) {
  return std::make_unique<MenuUi>(window, find_system_fonts(), find_menu_faces());
}

}  // namespace velmor::menus
