// A log pipe per test process for the validation layer, and the listener that reads it.
#include "testing/vulkan/validation_listener.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace velmor::testing::vulkan {
namespace {

// The layer reopens its log file, truncating it, at every instance it makes; a pipe it cannot
// truncate, read without blocking after each test, keeps every line.
struct LogPipe {
  int fd = -1;
  std::filesystem::path pipe;
  std::filesystem::path settings;
  std::string partial;  // a line not ended yet
  std::vector<std::string> errors;

  void open_for_this_process();
  void drain();
  void close_and_remove();
};

LogPipe& log_pipe() {
  static LogPipe p;
  return p;
}

void LogPipe::open_for_this_process() {
  const char* shared = std::getenv("VK_LAYER_SETTINGS_PATH");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (shared == nullptr || runtime == nullptr) return;
  const auto pid = std::to_string(getpid());
  pipe = std::filesystem::path(runtime) / ("validation-" + pid + ".pipe");
  settings = std::filesystem::path(runtime) / ("vk_layer_settings-" + pid + ".txt");
  std::filesystem::remove(pipe);
  if (mkfifo(pipe.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the validation log pipe " << pipe << ": " << std::strerror(errno);
    return;
  }
  // Open for reading and writing, so the layer's opens never wait and reads never see an end.
  fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << pipe << ": " << std::strerror(errno);
    return;
  }
  (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // room for the reports of one test

  std::ifstream in(shared);
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("khronos_validation.log_filename")) {
      out << "khronos_validation.log_filename = " << pipe.string() << '\n';
    } else {
      out << line << '\n';
    }
  }
  std::ofstream(settings) << out.str();
  setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
}

void LogPipe::drain() {
  if (fd < 0) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(partial.data() + start, end - start);
    if (line.find("Validation Error") != std::string_view::npos) errors.emplace_back(line);
  }
  partial.erase(0, start);
}

void LogPipe::close_and_remove() {
  if (fd < 0) return;
  close(fd);
  fd = -1;
  std::error_code ignored;
  std::filesystem::remove(pipe, ignored);
  std::filesystem::remove(settings, ignored);
}

class ValidationListener final : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    log_pipe().open_for_this_process();
  }
  void OnTestStart(const ::testing::TestInfo&) override { (void)take_validation_errors(); }
  // Runs before the result printer's OnTestEnd, so the failure counts for this test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const auto errors = take_validation_errors();
    if (errors.empty()) return;
    std::string text;
    for (const auto& e : errors) text += e + '\n';
    ADD_FAILURE() << "the validation layer reported " << errors.size() << " error(s):\n" << text;
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { log_pipe().close_and_remove(); }
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
  return true;
}();

}  // namespace

std::vector<std::string> take_validation_errors() {
  auto& p = log_pipe();
  p.drain();
  return std::exchange(p.errors, {});
}

void VulkanTest::SetUp() {
  prepare_vulkan_test();
}

void prepare_vulkan_test() {
  ASSERT_TRUE(harness_active())
      << "Vulkan tests run under CTest (ctest --test-dir build/test -R <name>), which points the "
         "loader at lavapipe with the validation layer";
  // Lavapipe stays mapped after the loader lets it go, so leak reports can name it.
  static void* const driver = dlopen(VELMOR_LAVAPIPE_LIBRARY, RTLD_NOW | RTLD_NODELETE);
  (void)driver;
}

bool harness_active() {
  return log_pipe().fd >= 0 && std::getenv("VK_DRIVER_FILES") != nullptr;
}

}  // namespace velmor::testing::vulkan
