// The core's environment switches, each read once on first use and kept for the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmor::memory {

// VELMOR_VERIFY_LOCKSTEP, surrounding white space removed first: 0 off, 1 every compiled
// block, N >= 2 the first block of every N-th native run.
[[nodiscard]] std::uint64_t verify_lockstep();

// VELMOR_FAST_FRAME: guest instructions native code runs per frame at full speed; 0 no limit.
[[nodiscard]] std::uint64_t fast_frame();

// VELMOR_SKIP_SCREEN_SYNC (presence): no write-back of GPU surfaces for a one-screen range.
[[nodiscard]] bool skip_screen_sync();

// VELMOR_SCAN: the folder the memory scan tool works in; the tool is off when unset.
[[nodiscard]] const std::optional<std::filesystem::path>& scan_folder();

}  // namespace velmor::memory
