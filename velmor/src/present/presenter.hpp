// The window together with what presents the console's screens in it: the Vulkan presenter,
// the OpenGL presenter, or nothing (a plain window).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/display_settings.hpp"
#include "velmor-present/src/overlay_output.hpp"
#include "velmor-present/src/present_error.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::platform::sdl {
class EventLoop;
}

namespace velmor::present::vulkan {
class VulkanPresenter;
}

namespace velmor::present::gl {
class GlPresenter;
}

namespace velmor::present {

class GlContext;
using velmor::present::vulkan::VulkanPresenter;

// The numbers are the renderer choice's.
enum class PresenterKind : std::uint8_t { software = 0, opengl = 1, vulkan = 2 };

// A minimised window can report 0 x 0; presenters get at least 1 x 1.
[[nodiscard]] platform::sdl::Size presenter_size(platform::sdl::Size inner);

class Presenter {
 public:
  // Makes the window from the attributes and its presenter of the kind; every failure is the
  // text for the user, and nothing is logged here.
  [[nodiscard]] static base::Result<Presenter, std::string> create(
      platform::sdl::EventLoop& loop, const platform::sdl::WindowAttributes& attributes,
      PresenterKind kind);

  Presenter(Presenter&&) noexcept;
  Presenter& operator=(Presenter&&) noexcept;
  // The presenter goes before the context it draws with (its objects deleted with the context
  // current), and both before the window.
  ~Presenter();

  [[nodiscard]] PresenterKind kind() const { return kind_; }
  // "opengl", "vulkan" or "none".
  [[nodiscard]] std::string_view name() const;
  // OpenGL: the swap interval at once; Vulkan: at the next present; a plain window: nothing.
  void set_vsync(bool on);
  // The Vulkan presenter's flag that keeps the fine in-between replay step when uncapped.
  [[nodiscard]] bool keeps_low_replay_threshold() const;
  // The screen layout (a layout number) of the frames from now on; a plain window shows none.
  void set_layout_kind(std::uint8_t kind);
  [[nodiscard]] std::optional<std::uint8_t> layout_kind() const;
  // The second layout value: the game screen's alternate layout (the H key asks for one).
  void set_second_layout(std::uint8_t kind) { second_layout_ = kind; }
  [[nodiscard]] std::uint8_t second_layout() const { return second_layout_; }
  // The top screen's width at scale 1, the filter, integer scaling, eye swap and stereo mode of
  // the frames from now on (the other fields are not taken); a plain window shows none.
  void set_display(const velmor::present::DisplaySettings& display);
  [[nodiscard]] std::optional<velmor::present::DisplaySettings> display() const;
  // The game screens' values (the chapter title's right edge, the HUD piece's width, opacity and
  // value, the weapon and pause views) of the frames from now on; a plain window shows none.
  void set_game_screen(const velmor::present::DisplaySettings& display);
  // The window's new drawable size: the OpenGL presenter stores it, the Vulkan presenter
  // rebuilds its swapchain at the next present when it differs.
  void resize(std::uint32_t width, std::uint32_t height);

  // One displayed frame. OpenGL draws it and swaps the window's buffers (a refused swap is
  // "swapping the window's buffers: {EGL error}"); Vulkan presents it; a plain window shows
  // nothing.
  [[nodiscard]] base::Status<velmor::present::PresentError> present_frame(
      const velmor::present::ScreenPicture& top, const velmor::present::ScreenPicture& bottom,
      const velmor::present::ScreenPicture& right_eye,
      const velmor::present::OverlayOutput& overlay);

  [[nodiscard]] platform::sdl::Window& window() { return *window_; }
  [[nodiscard]] const platform::sdl::Window& window() const { return *window_; }
  [[nodiscard]] const velmor::present::gl::GlPresenter* gl() const { return gl_.get(); }
  [[nodiscard]] velmor::present::gl::GlPresenter* gl() { return gl_.get(); }
  [[nodiscard]] const VulkanPresenter* vulkan() const { return vulkan_.get(); }
  [[nodiscard]] VulkanPresenter* vulkan() { return vulkan_.get(); }

 private:
  Presenter();

  PresenterKind kind_ = PresenterKind::software;
  std::uint8_t second_layout_ = 0;
  std::unique_ptr<platform::sdl::Window> window_;
  std::unique_ptr<GlContext> gl_context_;
  std::unique_ptr<velmor::present::gl::GlPresenter> gl_;
  std::unique_ptr<VulkanPresenter> vulkan_;
};

}  // namespace velmor::present
