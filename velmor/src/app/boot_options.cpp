#include "velmor/src/app/boot_options.hpp"

#include <algorithm>
#include <charconv>

#include "qel-common/src/hud/game_hud.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer_factory.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

constexpr std::size_t NICKNAME_CHARACTERS = 10;
constexpr std::uint32_t MAX_RESOLUTION_SCALE = 16;

// Settings keep the switched-on enhancements under the title ID in 16 hexadecimal digits.
std::map<std::uint64_t, std::vector<std::string>> enhancement_choices(
    const std::map<std::string, std::vector<std::string>>& by_key) {
  std::map<std::uint64_t, std::vector<std::string>> choices;
  for (const auto& [key, names] : by_key) {
    std::uint64_t title_id = 0;
    const char* end = key.data() + key.size();
    const auto [at, error] = std::from_chars(key.data(), end, title_id, 16);
    if (key.size() == 16 && error == std::errc{} && at == end) choices[title_id] = names;
  }
  return choices;
}

}  // namespace

std::string console_nickname(std::string_view setting) {
  const std::string_view trimmed = base::trim_whitespace(setting);
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < trimmed.size(); ++end) {
    // A character starts at every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(trimmed[end]) & 0xC0) != 0x80 &&
        characters++ == NICKNAME_CHARACTERS) {
      break;
    }
  }
  const std::string_view cut = trimmed.substr(0, end);
  return cut.empty() ? std::string("Player") : std::string(cut);
}

core::SystemConfig system_config(const App& app) {
  const settings::Settings& s = app.settings;
  core::SystemConfig config;
  const bool compiled = !app.args.interpreter && s.rurodiriro;
  config.hardware_renderer = app.args.rasterizer.value_or(s.hardware_rasterizer);
  // In port mode the application brings the compiled image; other titles leave it to the core.
  config.compile_aot = compiled && !app.port_mode;
  if (compiled && app.args.rurodiriro) config.library_path = *app.args.rurodiriro;
  // A library named on the command line holds over the one installed for the title.
  config.use_installed_library = compiled && !app.args.rurodiriro;
  config.new_3ds = app.args.new3ds ? 1 : 0;
  config.data_dir = app.data_dir;
  config.language = static_cast<std::uint8_t>(s.language);
  config.enhancement_choices = enhancement_choices(s.enhancements);
  config.resolution_scale = std::clamp<std::uint32_t>(app.args.resolution.value_or(s.resolution), 1,
                                                      MAX_RESOLUTION_SCALE);
  config.nickname = console_nickname(s.nickname);
  config.slider_3d = s.stereo != settings::StereoSetting::Off
                         ? static_cast<float>(std::min<std::uint32_t>(s.depth_3d, 100)) / 100.0F
                         : 0.0F;
  config.console_id = s.console_id;
  config.texture_packs = s.texture_packs;
  config.frame_interpolation = s.frame_interpolation;
  config.renderer_factory = std::make_shared<vulkan::renderer::VulkanRendererFactory>();
  config.make_hud = qel::hud::make_game_hud;
  // The session's renderer draws on the presenter's device when the presenter shares one.
  if (app.presenter && app.presenter->vulkan() != nullptr) {
    config.vulkan_context = app.presenter->vulkan()->context();
  }
  return config;
}

}  // namespace velmor::app
