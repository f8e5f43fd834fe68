// The window handlers: the window's creation with its presenter and the first boot, every
// window event offered to the menus first and then handled, and the redraw request before the
// loop would wait.
#include <fmt/format.h>

#include <cstdio>
#include <type_traits>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/startup.hpp"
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

std::optional<settings::Renderer> App::presenting_renderer() const {
  if (!presenter) return std::nullopt;
  switch (presenter->kind()) {
    case present::PresenterKind::opengl:
      return settings::Renderer::Opengl;
    case present::PresenterKind::vulkan:
      return settings::Renderer::Vulkan;
    case present::PresenterKind::software:
      break;
  }
  return std::nullopt;
}

void App::resumed(platform::sdl::EventLoop& loop) {
  if (presenter) return;
  auto& log = log::logger("velmor");

  platform::sdl::WindowAttributes attributes;
  attributes.title = port_mode ? "Cinderwing: Vigilant Rurodiriro" : "Velmor";
  // Fitted to the monitor the window opens on, by the rule of every later fit: a layout's size
  // larger than the monitor would start with the title bar and parts of the screens off it.
  const auto monitor = loop.new_window_monitor();
  const double scale = monitor ? monitor->scale_factor : 1.0;
  attributes.inner_size = physical_size(fit_window_size(monitor, scale), scale);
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
  auto gui = menus::build_menu_ui(presenter->window());
  menu_gui = gui.get();
  menu_ui = std::move(gui);
  // The GPU and the monitor are known only now.
  if (first_launch_defaults) {
    first_launch_defaults = false;
    apply_first_launch_defaults();
  }
  renderer_at_start = settings.renderer;
  push_display_settings();
  if (pads) pads->init_pad_library();
  start_gyro(gyro::make_hidapi_backend());
  // Marked after the switch, which clears the mark on leaving windowed mode: no windowed size
  // was kept before it, so the first return to windowed fits one anew.
  if (settings.window_mode != settings::WindowMode::Windowed) {
    set_window_mode(static_cast<std::uint8_t>(settings.window_mode));
    window_mode_pending = true;
  }
  first_boot();
}

void App::first_boot() {
  if (!port_mode || args.test_pattern) {
    boot_initial();
    return;
  }
  std::optional<std::filesystem::path> dump;
  if (auto chosen = choose_rom(args, settings, data_dir, true)) {
    dump = std::move(*chosen);
  } else if (settings.rom_path) {
    // Missing: the setup screen tells why.
    dump = *settings.rom_path;
  }
  if (dump) {
    prepare_title(*dump, false, true);
    return;
  }
  setup = SetupState::Idle{};
  file_hovered = false;
}

bool App::event_reaches_menus(const platform::sdl::WindowEvent& event) const {
  using platform::sdl::KeyboardInput;
  using platform::sdl::MouseInput;
  using platform::sdl::MouseWheel;
  const auto* key = std::get_if<KeyboardInput>(&event.kind);
  if (key != nullptr && key->key == settings::KeyCode::Tab) {
    // Tab moves the menus' focus only while they own the keyboard; otherwise it is the game's
    // fast forward.
    const bool menus_own_keyboard = !session || keyboard_request() || ui.paused || ui.options_open;
    if (session && (key->repeat || !menus_own_keyboard)) return false;
  }
  if (ui.key_rebind) {
    if (key != nullptr || std::holds_alternative<MouseWheel>(event.kind)) return false;
    const auto* button = std::get_if<MouseInput>(&event.kind);
    if (button != nullptr && button->pressed && button->button != platform::sdl::MouseButton::left)
      return false;
  }
  return !(ui.pad_rebind && key != nullptr);
}

void App::window_event(platform::sdl::EventLoop& /*loop*/,
                       const platform::sdl::WindowEvent& event) {
  namespace sdl = platform::sdl;
  bool consumed = false;
  if (event_reaches_menus(event) && presenter && menu_ui) {
    const auto* button = std::get_if<sdl::MouseInput>(&event.kind);
    if (button != nullptr && button->pressed) menu_ui->clear_pad_navigation();
    consumed = menu_ui->handle_event(event);
  }

  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, sdl::Resized>) {
          handle_resize(window(), e.width, e.height);
        } else if constexpr (std::is_same_v<E, sdl::CloseRequested>) {
          exit_requested_flag = true;
        } else if constexpr (std::is_same_v<E, sdl::DroppedFile>) {
          handle_dropped_file(e.path);
        } else if constexpr (std::is_same_v<E, sdl::Focused>) {
          handle_focus(e.focused);
        } else if constexpr (std::is_same_v<E, sdl::KeyboardInput>) {
          handle_key(e, consumed);
        } else if constexpr (std::is_same_v<E, sdl::ModifiersChanged>) {
          modifiers = e.modifiers;
        } else if constexpr (std::is_same_v<E, sdl::CursorEntered>) {
          cursor_inside = true;
        } else if constexpr (std::is_same_v<E, sdl::CursorLeft>) {
          cursor_inside = false;
        } else if constexpr (std::is_same_v<E, sdl::CursorMoved>) {
          handle_cursor(e.x, e.y, consumed);
        } else if constexpr (std::is_same_v<E, sdl::MouseWheel>) {
          handle_wheel(e, consumed);
        } else if constexpr (std::is_same_v<E, sdl::MouseInput>) {
          handle_mouse_button(e, consumed);
        } else if constexpr (std::is_same_v<E, sdl::RedrawRequested>) {
          update();
        }
        // Other events are the menus' alone.
      },
      event.kind);
}

void App::device_event(platform::sdl::EventLoop& /*loop*/,
                       const platform::sdl::DeviceEvent& event) {
  const auto& motion = std::get<platform::sdl::MouseMotion>(event.kind);
  handle_raw_motion(motion.dx, motion.dy);
}

void App::about_to_wait(platform::sdl::EventLoop& /*loop*/) {
  if (auto* w = window()) w->request_redraw();
}

}  // namespace velmor::app
