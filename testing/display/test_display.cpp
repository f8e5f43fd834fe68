// Finds the test display.
#include "testing/display/test_display.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "testing/display/own_display.hpp"

namespace velmor::testing {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string test_display() {
  // A test run on a server of its own stays there, away from the other tests' windows.
  if (std::string own = own_display_of_this_test(); !own.empty()) return own;
  const std::string dir = VELMOR_TEST_DISPLAY_DIR;
  const std::string shared = first_line(dir + "/display");
  const std::string pid = first_line(dir + "/pid");
  if (!shared.empty() && !pid.empty() && ::kill(std::atoi(pid.c_str()), 0) == 0) return shared;
  if (const char* own = std::getenv("DISPLAY"); own != nullptr && *own != '\0') return own;
  ADD_FAILURE() << "no display: the shared Xvfb is not running (CTest starts it with the test "
                   "Display.StartXvfb) and DISPLAY is not set";
  return {};
}

bool use_test_display() {
  const std::string display = test_display();
  if (display.empty()) return false;
  ::setenv("DISPLAY", display.c_str(), 1);
  return true;
}

}  // namespace velmor::testing
