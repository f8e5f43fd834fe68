// What the recompile job's tests share: a scratch home for the build's folders, waiting for a
// job's end, executable scripts that stand in for compilers, the fixture title's dump and the
// child processes still running.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "castforge/testing/build/build_test_support.hpp"
#include "testing/fixtures/child_processes.hpp"
#include "testing/fixtures/module_title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/app/seams/workers.hpp"

namespace velmor::recompile::testing {

using castforge::build::testing::ScratchHome;

// Polls every 10 ms; false when the job is still running after `limit`.
inline bool wait_finished(const app::seams::RecompileJob& job,
                          std::chrono::seconds limit = std::chrono::seconds(600)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!job.finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void write_script(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The title program with a code module, as a compressed cartridge image (the port's title ID).
inline std::filesystem::path write_fixture_title(const std::filesystem::path& path) {
  const auto code = velmor::testing::guest::title_program_image();
  const auto dumps =
      velmor::testing::module_title_dumps(velmor::testing::Bytes(code.begin(), code.end()));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(dumps.compressed_cartridge.data()),
             static_cast<std::streamsize>(dumps.compressed_cartridge.size()));
  return path;
}

using velmor::testing::child_processes;

}  // namespace velmor::recompile::testing
