// The X display of the window tests: the test's own server when OwnDisplay::run_test started
// it, else the shared Xvfb that CTest starts before them, else the DISPLAY a developer runs the
// tests under. Without any a window test fails.
#pragma once

#include <string>

namespace velmor::testing {

// ":N", or empty when there is no display (the failure is reported to the running test).
[[nodiscard]] std::string test_display();

// Points this process's DISPLAY at the test display; false (and a test failure) without one.
[[nodiscard]] bool use_test_display();

}  // namespace velmor::testing
