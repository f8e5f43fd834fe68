// The window icon of a new session, through the icon cache, the game's artwork and the upscaler.
#include "velmor/src/app/session_icon.hpp"

#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

// Chooses a session's picture from the app's service hooks and puts it on the window in two
// separate steps. The choice reads the given session and the app's data folder, so it works before
// the session is stored in the app. The window step runs on its own and does nothing without a
// window.
std::optional<seams::Picture> session_icon(App& app, const Session& session,
                                           const std::optional<::velmor::fs::SmdhInfo>& smdh) {
  const seams::SessionServices& services = app.session_services;
  const core::System& system = *session.system;
  std::optional<seams::Picture> picture;
  if (session.is_port_title) {
    if (app.data_dir) {
      if (auto cached = services.load_cached_icon(*app.data_dir)) return cached;
    }
    if (system.image) picture = services.extract_hud_assets(*system.image);
    if (!picture && smdh) picture = services.upscale_icon(smdh->icon, ::velmor::fs::SMDH_ICON_SIDE);
    // A cached picture has already returned above, so this saves only a newly made one, and a
    // search without result leaves the cache alone.
    if (picture && app.data_dir) services.save_cached_icon(*app.data_dir, *picture);
    return picture;
  }
  if (!smdh) return std::nullopt;
  picture = services.upscale_icon(smdh->icon, ::velmor::fs::SMDH_ICON_SIDE);
  if (!picture) {
    picture = seams::Picture{.width = static_cast<std::uint32_t>(::velmor::fs::SMDH_ICON_SIDE),
                             .height = static_cast<std::uint32_t>(::velmor::fs::SMDH_ICON_SIDE),
                             .rgba = smdh->icon};
  }
  return picture;
}

void show_session_icon(App& app, const std::optional<seams::Picture>& picture) {
  platform::sdl::Window* window = app.window();
  if (window == nullptr) return;
  // Without the removal the icon of the session before would stay on the window.
  if (!picture || !window->set_icon(*picture)) window->remove_icon();
}

}  // namespace velmor::app
