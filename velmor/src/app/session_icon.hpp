// The window icon of a new session.
#pragma once

#include <optional>

#include "velmor-fs/src/smdh.hpp"
#include "velmor/src/app/seams/session_services.hpp"

namespace velmor::app {

struct App;
struct Session;

// The ported game: the cached picture, else its artwork, else the SMDH icon upscaled, and a
// picture found so is cached for the next start. Other titles: the SMDH icon upscaled, else as
// it is; nothing is cached. None without a picture.
[[nodiscard]] std::optional<seams::Picture> session_icon(
    App& app, const Session& session, const std::optional<::velmor::fs::SmdhInfo>& smdh);

// The window, when there is one, shows the picture; without one, or when the window system
// refuses it, the window has no icon.
void show_session_icon(App& app, const std::optional<seams::Picture>& picture);

}  // namespace velmor::app
