// An X server of a test's own, for a screen size other than the shared one's or a window
// manager the shared one must not get: Xvfb on a free display number, optionally with openbox
// managing its windows, both ended by their PIDs with the object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmor::testing {

class OwnDisplay {
 public:
  // `screen` as Xvfb takes it ("2560x1600x24"). Failures are reported to the running test;
  // display() is then empty.
  OwnDisplay(std::string_view screen, bool window_manager);
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // ":N", or empty when the server did not start.
  [[nodiscard]] const std::string& display() const { return display_; }

  // Runs this test program's test `test` (a DISABLED_ one, so that it runs only when asked
  // for) with DISPLAY pointing here; true when it passed. Its output joins this test's.
  [[nodiscard]] bool run_test(std::string_view test) const;

  // The server and window manager children; defined in the source.
  struct Processes;

 private:
  std::unique_ptr<Processes> processes_;
  std::string display_;
};

// Names the display of a test started by OwnDisplay::run_test for that test.
inline constexpr const char* OWN_DISPLAY_VARIABLE = "VELMOR_OWN_DISPLAY";

// The display a test started by OwnDisplay::run_test runs on; empty in any other test.
[[nodiscard]] std::string own_display_of_this_test();

}  // namespace velmor::testing
