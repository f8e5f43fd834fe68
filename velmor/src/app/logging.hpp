// Logging of the application: the facade's start with its fatal-error report, and the host
// GPU that the presenter announced, for the system report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::app {

// First thing in the run: starts the log clock, reports fatal errors into the log and starts
// watching the presenters' records. Never fails; a second call changes nothing.
void init_logging();

// The summary a presenter's record gives: "Vulkan on <device>, ..." under a target beginning
// with "velmor_gpu::backend" gives "<device> (Vulkan)", "OpenGL <version> on <renderer>" gives
// "<renderer> (OpenGL)"; any other record gives nothing.
[[nodiscard]] std::optional<std::string> renderer_summary_of(std::string_view target,
                                                             std::string_view message);

// The last summary seen since init_logging; nothing before a presenter announced its device.
[[nodiscard]] std::optional<std::string> renderer_summary();

}  // namespace velmor::app
