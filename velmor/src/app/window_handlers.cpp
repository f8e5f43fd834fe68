// The window handlers: the window's creation with its presenter, the close and redraw events,
// and the redraw request before the loop would wait.
#include <fmt/format.h>

#include <cstdio>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/window_icon.hpp"
#include "velmor/src/gyro/hid_backend.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"

namespace velmor::app {
namespace {

constexpr platform::sdl::Size MIN_INNER_SIZE{320, 240};

std::string_view choice_name(seams::RendererChoice choice) {
  switch (choice) {
    case seams::RendererChoice::software:
      return "Software";
    case seams::RendererChoice::opengl:
      return "OpenGl";
    case seams::RendererChoice::vulkan:
      return "Vulkan";
  }
  return "Software";
}

present::PresenterKind kind_for(seams::RendererChoice choice) {
  return static_cast<present::PresenterKind>(choice);
}

}  // namespace

void App::resumed(platform::sdl::EventLoop& loop) {
  if (presenter) return;
  auto& log = log::logger("velmor");

  platform::sdl::WindowAttributes attributes;
  attributes.title = port_mode ? "Cinderwing: Vigilant Rurodiriro" : "Velmor";
  // No window yet, so no scale factor: the size as the layout gives it.
  attributes.inner_size = physical_size(window_size_for_layout(), 1.0);
  attributes.min_inner_size = MIN_INNER_SIZE;
  attributes.icon = decode_window_icon(icon);

  seams::RendererChoice choice = settings.renderer == settings::Renderer::Opengl
                                     ? seams::RendererChoice::opengl
                                     : seams::RendererChoice::vulkan;
  if (args.renderer) choice = *args.renderer;

  auto made = present::Presenter::create(loop, attributes, kind_for(choice));
  if (!made && choice == seams::RendererChoice::vulkan) {
    log.warn("could not start the Vulkan backend, {}, presenting with OpenGL instead",
             made.error());
    made = present::Presenter::create(loop, attributes, present::PresenterKind::opengl);
  }
  if (!made) {
    fmt::print(stderr, "velmor: could not start the {} backend: {}\n", choice_name(choice),
               made.error());
    std::fflush(stderr);
    exit_requested_flag = true;
    window_failed = true;
    return;
  }
  log.info("presenting with the {} backend", made->name());

  presenter = std::move(*made);
  menu_ui = menus::build_menu_ui(presenter->window());
  // The GPU and the monitor are known only now.
  if (first_launch_defaults) {
    first_launch_defaults = false;
    apply_first_launch_defaults();
  }
  presenter->set_vsync(settings.vsync);
  if (pads) pads->init_pad_library();
  start_gyro(gyro::make_hidapi_backend());
  // Marked after the switch, which clears the mark on leaving windowed mode: the window's first
  // size was never fitted to the monitor, so the first return to windowed works it out.
  if (settings.window_mode != settings::WindowMode::Windowed) {
    set_window_mode(static_cast<std::uint8_t>(settings.window_mode));
    window_mode_pending = true;
  }
}

void App::window_event(platform::sdl::EventLoop& /*loop*/,
                       const platform::sdl::WindowEvent& event) {
  if (const auto* resized = std::get_if<platform::sdl::Resized>(&event.kind)) {
    // Smaller sizes come from a window on its way to being minimised.
    if (resized->width >= 200 && resized->height >= 150 && presenter) {
      presenter->resize(resized->width, resized->height);
    }
  } else if (std::holds_alternative<platform::sdl::CloseRequested>(event.kind)) {
    exit_requested_flag = true;
  } else if (std::holds_alternative<platform::sdl::RedrawRequested>(event.kind)) {
    update();
  }
}

void App::device_event(platform::sdl::EventLoop& /*loop*/,
                       const platform::sdl::DeviceEvent& /*event*/) {}

void App::about_to_wait(platform::sdl::EventLoop& /*loop*/) {
  if (auto* w = window()) w->request_redraw();
}

}  // namespace velmor::app
