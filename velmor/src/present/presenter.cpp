// Window and presenter creation for the three kinds.
#include "velmor/src/present/presenter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/gl_context.hpp"
#include "velmor/src/present/gl_presenter.hpp"

namespace velmor::present {
// Opens a window, gives it at most one drawing backend according to the kind, and forwards later
// calls to that backend. create() fills a Presenter piece by piece, and when a step fails the
// destructor releases what was already made. Since create() sets only one of gl_ and vulkan_, the
// setters can test both in turn and do nothing for a plain window, while the getters return an
// empty optional.
platform::sdl::Size presenter_size(platform::sdl::Size inner) {
  // Each side is raised on its own: 0 x 720 becomes 1 x 720, and 1280 x 720 stays as it is.
  return {std::max<std::uint32_t>(inner.width, 1), std::max<std::uint32_t>(inner.height, 1)};
}

Presenter::Presenter() = default;
Presenter::Presenter(Presenter&&) noexcept = default;
Presenter& Presenter::operator=(Presenter&&) noexcept = default;

Presenter::~Presenter() {
  // Null for a plain window, for Vulkan and after a move, when the new owner has the GL objects to
  // delete.
  if (gl_) gl_->destroy();
  gl_.reset();
  // Only now, as destroy() above needs the context to delete its objects.
  gl_context_.reset();
  vulkan_.reset();
  window_.reset();
}

base::Result<Presenter, std::string> Presenter::create(
    platform::sdl::EventLoop& loop, const platform::sdl::WindowAttributes& attributes,
    PresenterKind kind) {
  auto window = loop.create_window(attributes);
  if (!window) return std::unexpected(window.error());
  Presenter p;
  p.kind_ = kind;
  p.window_ = std::move(*window);
  // A plain window is complete here and never asks for the native handle, so a failure there
  // cannot affect it.
  if (kind == PresenterKind::software) return p;

  auto handle = p.window_->native_handle();
  if (!handle) return std::unexpected(handle.error());

  if (kind == PresenterKind::vulkan) {
    const auto size = presenter_size(p.window_->inner_size());
    auto vulkan = VulkanPresenter::create(*handle, size.width, size.height);
    if (!vulkan) return std::unexpected(vulkan.error());
    p.vulkan_ = std::move(*vulkan);
    return p;
  }

  auto context = GlContext::create(*handle);
  if (!context) return std::unexpected(context.error());
  // Must come before build_programs, which creates GL objects and looks up functions in this
  // context.
  p.gl_context_ = std::move(*context);
  const auto size = presenter_size(p.window_->inner_size());
  auto programs = velmor::present::gl::GlPresenter::build_programs(&GlPresenter::load_functions,
                                                                   size.width, size.height);
  if (!programs) return std::unexpected(programs.error());
  p.gl_ = std::move(*programs);
  return p;
}

std::string_view Presenter::name() const {
  switch (kind_) {
    case PresenterKind::opengl:
      return "opengl";
    case PresenterKind::vulkan:
      return "vulkan";
    case PresenterKind::software:
      // Leaves the switch for the common return, which also covers a value outside the enum.
      break;
  }
  return "none";
}

void Presenter::set_vsync(bool on) {
  // The swap interval belongs to the context, not to the presenter that draws in it.
  if (gl_context_) gl_context_->set_swap_interval(on);
  if (vulkan_) vulkan_->set_vsync(on);
}

bool Presenter::keeps_low_replay_threshold() const {
  return vulkan_ && vulkan_->keeps_low_replay_threshold;
}

void Presenter::set_layout_kind(std::uint8_t kind) {
  if (gl_) gl_->settings.layout_kind = kind;
  if (vulkan_) vulkan_->settings.layout_kind = kind;
}

std::optional<std::uint8_t> Presenter::layout_kind() const {
  if (gl_) return gl_->settings.layout_kind;
  if (vulkan_) return vulkan_->settings.layout_kind;
  return std::nullopt;
}

namespace {

// Together with copy_game_screen this splits the settings: each copies its own fields, so setting
// one group leaves the other and the layout kind alone. A new field reaches the backends through
// these setters only if it is added to one of the two lists.
void copy_display(velmor::present::DisplaySettings& to,
                  const velmor::present::DisplaySettings& from) {
  to.top_width = from.top_width;
  to.filter = from.filter;
  to.integer_scale = from.integer_scale;
  to.swap_eyes = from.swap_eyes;
  to.stereo_mode = from.stereo_mode;
}

void copy_game_screen(velmor::present::DisplaySettings& to,
                      const velmor::present::DisplaySettings& from) {
  to.cursor_x = from.cursor_x;
  to.cursor_opacity = from.cursor_opacity;
  to.hud_visible = from.hud_visible;
  to.title_right = from.title_right;
  to.weapon_view = from.weapon_view;
  to.pause_view = from.pause_view;
}

}  // namespace

void Presenter::set_game_screen(const velmor::present::DisplaySettings& display) {
  if (gl_) copy_game_screen(gl_->settings, display);
  if (vulkan_) copy_game_screen(vulkan_->settings, display);
}

void Presenter::set_display(const velmor::present::DisplaySettings& display) {
  if (gl_) copy_display(gl_->settings, display);
  if (vulkan_) copy_display(vulkan_->settings, display);
}

std::optional<velmor::present::DisplaySettings> Presenter::display() const {
  // Returns a copy of all the settings, including the layout and the game screen's values;
  // changing it does not affect later frames.
  if (gl_) return gl_->settings;
  if (vulkan_) return vulkan_->settings;
  return std::nullopt;
}

void Presenter::resize(std::uint32_t width, std::uint32_t height) {
  if (gl_) gl_->set_window_size(width, height);
  if (vulkan_) vulkan_->resize(width, height);
}

base::Status<velmor::present::PresentError> Presenter::present_frame(
    const velmor::present::ScreenPicture& top, const velmor::present::ScreenPicture& bottom,
    const velmor::present::ScreenPicture& right_eye,
    const velmor::present::OverlayOutput& overlay) {
  // Vulkan presents inside this call, so its status is passed on unchanged.
  if (vulkan_) return vulkan_->present_frame(top, bottom, right_eye, overlay);
  // A plain window counts as success, not as an error.
  if (!gl_) return {};
  gl_->draw_frame(top, bottom, right_eye, overlay);
  // The context needs no test of its own: create() sets it before gl_, so a set gl_ implies it.
  if (auto swapped = gl_context_->swap_buffers(); !swapped) {
    return std::unexpected(velmor::present::PresentError::failed(
        fmt::format("swapping the window's buffers: {}", swapped.error())));
  }
  return {};
}

}  // namespace velmor::present
