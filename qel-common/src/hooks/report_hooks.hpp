// The hooks that report the kind of play.
#pragma once

#include <cstdint>

#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

extern "C" {
// Game mode 1 (on foot), then the function.
void hook_report_on_foot(AotFrame* frame, std::uint64_t body) noexcept;
// Game mode 2 (flying), then the function.
void hook_report_flying(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
