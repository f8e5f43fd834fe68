// The menus' GUI context over the window: its fonts, the toolkit's SDL platform back-end, the
// input events that pad navigation adds and the two navigation flags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-present/src/overlay_output.hpp"
#include "velmor/src/app/seams/menus.hpp"
#include "velmor/src/menus/focus.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"

struct ImGuiContext;
struct ImDrawData;

namespace velmor::menus {

using app::seams::KeyTransition;

class MenuUi final : public app::seams::MenuUi {
 public:
  // Largest side of a texture the presenters are asked to make.
  static constexpr std::uint32_t MAX_TEXTURE_SIDE = 8192;

  MenuUi(platform::sdl::Window& window, std::vector<SystemFont> fonts,
         std::vector<MenuFace> faces = {});
  ~MenuUi() override;
  MenuUi(const MenuUi&) = delete;
  MenuUi& operator=(const MenuUi&) = delete;

  [[nodiscard]] bool has_keyboard_focus() const override;
  // A popup (a combo's open list) was shown in the last frame.
  [[nodiscard]] bool popup_shown() const override { return focus.popup_was_open; }

  bool handle_event(const platform::sdl::WindowEvent& event) override;
  [[nodiscard]] bool claims_input() const override;
  [[nodiscard]] bool wants_pointer() const override;
  void clear_pad_navigation() override { pad_navigation_active = false; }
  void set_pad_navigation() override { pad_navigation_active = true; }
  void queue_events(std::span<const KeyTransition> events) override {
    pending_events.insert(pending_events.end(), events.begin(), events.end());
  }
  // Clears the GUI's keyboard focus, sets both flags and asks the window for another frame.
  void focus_top_layer() override;
  void reset_navigation() override;
  // Called last in every GUI frame: `focus_tracker`, which is the focus tracking (focus.hpp)
  // unless a test replaces it.
  void track_focus();

  [[nodiscard]] std::string clipboard_text() const;
  void set_clipboard_text(std::string_view text) override;

  // One frame: `begin_frame` takes the window's input with the navigation additions and opens
  // the GUI frame; `end_frame` closes it and hands the platform requests to the window.
  void begin_frame();
  [[nodiscard]] const ImDrawData& end_frame();
  // The font atlas whole, on the first frame and after a rebuild; none otherwise.
  [[nodiscard]] std::optional<velmor::present::OverlayTextureUpdate> take_atlas_update();
  // The fonts merged into the default font, by name.
  [[nodiscard]] std::vector<std::string> font_names() const;

  [[nodiscard]] ImGuiContext* context() const { return context_; }
  [[nodiscard]] platform::sdl::Window& window() const { return *window_; }

  // Pad key events for the next frames, taken one transition a frame as navigation inputs.
  std::vector<KeyTransition> pending_events;
  bool pad_navigation_active = false;
  bool focus_wanted = false;
  FocusMemory focus;
  // The window's scale factor when the UI was built.
  float pixels_per_point = 1.0F;
  std::function<void()> focus_tracker;
  // The pictures the menus draw, sent with the frames.
  kit::TextureStore textures;

 private:
  void make_current() const;
  void install_fonts(std::span<const SystemFont> fonts, std::span<const MenuFace> faces);
  void apply_pending_events();
  void apply_transition(const KeyTransition& event);
  void clear_gui_focus();
  // The pad's refocus: the navigation starts over on the front-most window.
  void focus_front_window();
  // A button pressed or let go, where the pointer was then (window pixels).
  struct PointerTransition {
    int button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    float x = 0;
    float y = 0;
  };
  void record_pointer_transition(const PointerTransition& transition);
  void apply_pointer_transition();
  // A key pressed or let go, with the modifiers held then.
  struct KeyboardTransition {
    std::int32_t scancode = 0;
    bool down = false;
    std::uint16_t modifiers = 0;
  };
  void apply_key_transitions();

  platform::sdl::Window* window_;
  ImGuiContext* context_ = nullptr;
  std::vector<std::string> font_names_;
  kit::KitContext kit_;
  bool atlas_sent_ = false;
  bool pad_shift_ = false;          // a pad Shift is down around its Tab
  std::int32_t pad_key_down_ = -1;  // a pad key handed to the GUI as a key, until its release
  // The toolkit keeps the buttons' levels and the pointer's place, not events: presses and
  // releases wait here and are taken one a frame at their own place.
  std::vector<PointerTransition> pointer_transitions_;
  // Keys likewise: each frame takes them until one would change a second time.
  std::vector<KeyboardTransition> key_transitions_;
};

// Called once when the window is made; missing fonts only mean missing glyphs.
[[nodiscard]] std::unique_ptr<MenuUi> build_menu_ui(platform::sdl::Window& window);

}  // namespace velmor::menus
