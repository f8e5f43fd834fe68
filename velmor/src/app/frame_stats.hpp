// The statistics sample of the update: the shown frame rate, the timings' log line, the window
// title and the underrun warning.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmor::app {

struct App;
struct FrameTimes;

// The general mode's name; the port's is PRODUCT_NAME (headless.hpp).
inline constexpr std::string_view GENERAL_PRODUCT_NAME = "Velmor";
// The shortest statistics window.
inline constexpr std::chrono::nanoseconds STATS_WINDOW{500'000'000};

// "{average:.1} ms, at most {longest:.1}"; no samples count as one.
[[nodiscard]] std::string frame_times_text(const FrameTimes& times);

// The product name, with the running title's name and statistics line.
[[nodiscard]] std::string window_title(App& app);

}  // namespace velmor::app
