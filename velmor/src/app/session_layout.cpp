// The effective screen layout of the running session and its hand-off to the presenter.
#include "velmor/src/app/session_layout.hpp"

#include <cmath>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/apply_settings.hpp"
#include "velmor/src/app/menu_pass.hpp"

namespace velmor::app {
namespace {

// Works out the layout and the top width to show from the app's layout, the settings and the
// session's aim record. The aim record becomes a report, the report feeds the choice of layout,
// and the result goes to the presenter. None of these functions keeps state, so a changed layout
// or record reaches the presenter only by a new hand-over.
constexpr std::uint8_t LAYOUT_TOP_ONLY = 2;
constexpr std::uint8_t LAYOUT_LAST_NAMED = 5;

}  // namespace

std::optional<GameScreenReport> game_screen_report(const App& app) {
  // The port's title reports its screens through the aim record; another title never does.
  if (!app.session || !app.session->is_port_title) return std::nullopt;
  const AimGameState& aim = app.session->aim;
  return GameScreenReport{.valid = true,
                          .kind = aim.layout_kind,
                          .wide = aim.screen_recent != 0,
                          .first = aim.scene_hold,
                          .second = aim.last_scene};
}

std::uint8_t effective_layout(const App& app) {
  if (!app.session) return app.layout;
  return effective_layout_kind(true, app.layout, game_screen_report(app),
                               app.session->aim.mode_age);
}

double shown_top_width(const App& app, std::uint8_t effective) {
  using settings::TopShape;
  double t = top_width(app.settings.top_shape);
  const bool screen_flag =
      app.session && app.session->is_port_title && app.session->aim.screen_recent;
  if (screen_flag || effective > LAYOUT_LAST_NAMED) {
    // Layout 2 gets this far only through screen_flag, and then a 16:10 top keeps its width while
    // a 21:9 one still becomes 16:9.
    if (app.settings.top_shape == TopShape::Wide21x9 ||
        (std::abs(t - TOP_WIDTH_16X10) < 1.0 && effective != LAYOUT_TOP_ONLY)) {
      t = TOP_WIDTH_16X9;
    }
  }
  return t;
}

void present_effective_layout(App& app) {
  if (app.presenter) app.presenter->set_layout_kind(effective_layout(app));
}

}  // namespace velmor::app
