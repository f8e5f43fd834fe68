// The folder opener hands the path to the desktop's opener and tells when it cannot start it.
#include "velmor/src/app/folder_opener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"

namespace velmor::app {
namespace {

// Starts no process; it keeps the latest program and arguments for the test to inspect.
class RecordingSpawner final : public platform::ProcessSpawner {
 public:
  explicit RecordingSpawner(bool fails) : fails_(fails) {}
  base::Status<std::string> spawn(const std::string& program,
                                  const std::vector<std::string>& arguments) override {
    program_ = program;
    arguments_ = arguments;
    // The call is recorded before this failure is returned, so the checks on program and arguments
    // hold in both runs.
    if (fails_) return std::unexpected("could not start " + program + ", No such file");
    return {};
  }
  std::string program_;
  std::vector<std::string> arguments_;

 private:
  bool fails_;
};

TEST(FolderOpener, PassesThePathAsOneArgumentAndWarnsWhenTheOpenerCannotStart) {
  // Spaces and shell characters stay inside the one argument.
  const std::filesystem::path path = "/tmp/a folder; rm -rf x/$(id)";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "starts");
    RecordingSpawner spawner(fails);
    // Sets a known filter so that the warning is not hidden by whatever VELMOR_LOG asks for.
    log::set_filter("info");
    ::testing::internal::CaptureStderr();
    open_in_explorer(spawner, path);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const char* env = std::getenv("VELMOR_LOG");
    // Puts back the filter the environment names, or "info" when it names none, because the filter
    // outlives this test.
    log::set_filter(env != nullptr ? env : "info");

    EXPECT_EQ(spawner.program_, "xdg-open");
    EXPECT_EQ(spawner.arguments_, std::vector<std::string>{path.string()});
    const std::string warning =
        "showing " + path.string() + ": could not start xdg-open, No such file";
    // Checks both directions: the warning must appear when the start fails and be absent when it
    // succeeds.
    EXPECT_EQ(logged.find(warning) != std::string::npos, fails) << logged;
  }
}

}  // namespace
}  // namespace velmor::app
