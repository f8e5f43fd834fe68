// What the download's tests share: the tests' HTTP server on 127.0.0.1, and a test archive whose
// "zig" hands "cc" to gcc.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "castforge/src/compile/run_process.hpp"
#include "testing/fixtures/http_server.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor/src/zig/zig_sources.hpp"
#include "velmor/testing/recompile/recompile_test_support.hpp"

namespace velmor::zig::testing {

using velmor::testing::HttpServer;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The archive: one folder whose "zig" writes down its arguments in the marker, then runs the
// system's gcc on what follows "cc", whatever the search path.
inline std::filesystem::path write_test_archive(const std::filesystem::path& path,
                                                const std::filesystem::path& marker) {
  const std::filesystem::path work = path.parent_path() / "archive-work";
  std::filesystem::remove_all(work);
  recompile::testing::write_script(
      work / "zig-x86_64-linux-0.17.0" / "zig",
      "#!/bin/sh\necho \"$@\" >> '" + marker.string() +
          "'\n[ \"$1\" = cc ] || exit 9\nshift\nPATH=/usr/bin:/bin exec gcc \"$@\"\n");
  std::filesystem::create_directories(path.parent_path());
  castforge::compile::ProcessRun tar;
  tar.argv = {"tar", "-cJf", path.string(), "-C", work.string(), "zig-x86_64-linux-0.17.0"};
  const auto ran = castforge::compile::run_process(tar);
  EXPECT_TRUE(ran && *ran == 0);
  std::filesystem::remove_all(work);
  return path;
}

// A search path of links to the named programs of /usr/bin alone.
inline std::filesystem::path search_path_of(const std::filesystem::path& folder,
                                            const std::vector<std::string>& programs) {
  std::filesystem::create_directories(folder);
  for (const std::string& p : programs) {
    std::filesystem::create_symlink("/usr/bin/" + p, folder / p);
  }
  return folder;
}

inline std::string sha256_of(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return base::to_hex(base::Sha256::of(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace velmor::zig::testing
