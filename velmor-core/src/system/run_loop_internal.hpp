// The run loop's steps that live in files of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "velmor-core/src/system/run_loop_types.hpp"

namespace velmor::core {

class System;

// Addresses each of the System's diagnostic maps (undefined instructions, branches to unmapped
// memory) keeps: a guest can meet ever new ones.
inline constexpr std::size_t DIAGNOSTIC_PCS_KEPT = 1024;

// The busy-loop check before an interpreted instruction; true when it skipped guest time and
// the slice ends.
bool busy_loop_check(System& system, std::optional<std::uint64_t> until);

// System::run_rurodiriro, timed, with the slow-run warning.
NativeStep timed_native_run(System& system, std::optional<std::uint64_t> until);

// The native budget before the frame allowance: up to the next event, at least 1.
[[nodiscard]] std::uint64_t native_event_budget(std::uint64_t ticks, std::uint64_t end);

}  // namespace velmor::core
