// Test fixture: a fresh temporary folder holding an archive folder and a folder outside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::core::services::host_archive {

// Gives each test a fresh temporary root with two sibling folders, so a test can check that work
// on one leaves the other alone. The root is deleted after the test, and the static helpers work
// on whatever path they are given.
class HostFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "velmor-archive-XXXXXX");
    // mkdtemp replaces the X's in tmpl in place, so root can only be taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    archive = root / "archive";
    outside = root / "outside";
    std::filesystem::create_directories(archive);
    std::filesystem::create_directories(outside);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(root, ignored);
  }

  static void put(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    // A file that can't be opened reads as an empty string, just like an empty one.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every path below `dir`, relative and sorted, links shown as "name -> target".
  static std::vector<std::string> tree(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    // The iterator doesn't descend into linked directories by default.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      std::string line = std::filesystem::relative(e.path(), dir).string();
      if (e.is_symlink()) line += " -> " + std::filesystem::read_symlink(e.path()).string();
      out.push_back(line);
    }
    // Directory order is unspecified, so sorting makes two listings comparable.
    std::ranges::sort(out);
    return out;
  }

  std::filesystem::path root;
  std::filesystem::path archive;
  std::filesystem::path outside;
};

}  // namespace velmor::core::services::host_archive
