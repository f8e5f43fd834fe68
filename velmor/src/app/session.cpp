// The session record's construction.
#include "velmor/src/app/session.hpp"

#include <utility>

#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::app {

Session::Session(std::unique_ptr<core::System> booted) : system(std::move(booted)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::optional<std::uint64_t> Session::title_id() const {
  if (!system->image) return std::nullopt;
  return system->image->header.program_id;
}

}  // namespace velmor::app
