// The effective screen layout of the running session and its hand-off to the presenter.
#include "velmor/src/app/session_layout.hpp"

#include <cmath>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/apply_settings.hpp"

namespace velmor::app {
namespace {

constexpr std::uint8_t LAYOUT_AUTO = 5;
constexpr std::uint8_t LAYOUT_TOP_ONLY = 2;
constexpr std::uint8_t LAYOUT_BOTTOM_OVER_TOP = 5;
constexpr std::uint8_t LAYOUT_LAST_NAMED = 5;
// Frames without a mode report after which a title counts as not reporting.
constexpr std::uint32_t REPORT_FRAMES = 11;

}  // namespace

std::uint8_t effective_layout(const App& app) {
  if (app.layout != LAYOUT_AUTO || !app.session) return app.layout;
  if (app.session->is_port_title) return app.session->aim.layout_kind;
  return app.session->aim.mode_age >= REPORT_FRAMES ? LAYOUT_BOTTOM_OVER_TOP : LAYOUT_TOP_ONLY;
}

double shown_top_width(const App& app, std::uint8_t effective) {
  using settings::TopShape;
  double t = top_width(app.settings.top_shape);
  const bool screen_flag =
      app.session && app.session->is_port_title && app.session->aim.screen_flag;
  if (screen_flag || effective > LAYOUT_LAST_NAMED) {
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
