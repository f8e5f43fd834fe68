// The session record's construction.
#include "velmor/src/app/session.hpp"

#include <utility>

#include "qel-common/src/release.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::app {

// Builds the record of a booted title and answers its title ID. The constructor takes over the
// System first, since the port check and the archive listing read its image. The System must not
// be null, so a moved-from session cannot be asked for its title ID.
Session::Session(std::unique_ptr<core::System> booted, std::filesystem::path dump,
                 std::string title, const SessionStart& start)
    : system(std::move(booted)),
      path(std::move(dump)),
      name(std::move(title)),
      started_at(start.now) {
  is_port_title = system->image && system->image->header.program_id == qel::PORT_TITLE_ID;
  if (is_port_title && start.list_stage_archives) {
    stage_archives = start.list_stage_archives(*system->image);
  }
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::seconds>(start.wall_now.time_since_epoch());
  // A negative count would wrap to a huge unsigned number, so it becomes 0; 1.9 s after the epoch
  // gives 1.
  started_unix = since_1970.count() > 0 ? static_cast<std::uint64_t>(since_1970.count()) : 0;
  aim.is_port_title = is_port_title;
}

// Defaulted here because destroying the unique_ptr needs core::System as a complete type.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::optional<std::uint64_t> Session::title_id() const {
  if (!system->image) return std::nullopt;
  return system->image->header.program_id;
}

}  // namespace velmor::app
