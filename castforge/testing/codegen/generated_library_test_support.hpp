// Tests and benchmarks that run generated C: one executable image's generated source set, built
// with gcc and opened as a recompiled library.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/discover/discovery.hpp"
#include "castforge/testing/codegen/c_build_test_support.hpp"

namespace castforge::codegen::testing {

// The generated source set of one executable image and its discovery.
inline std::vector<SourceFile> generated_library_files(std::span<const std::uint8_t> code,
                                                       std::uint32_t base,
                                                       const discover::Discovery& discovery,
                                                       const GenerateOptions& options = {}) {
  const image::CodeImage image{{code.begin(), code.end()}, base, std::nullopt, {}};
  const ImageSource source{"executable", image, discovery};
  return generate_c(std::span(&source, 1), {}, options);
}

// Whether `name` is a program on PATH.
inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// The files written into the scratch folder, their units built with gcc at -O2 and opened;
// the compiler's or the loader's complaint otherwise. Each unit compiles alone, in the folder by
// its relative path, through the compiler cache when ccache is installed, so that a unit met
// before in any folder comes from the cache (CCACHE_DISABLE turns it off as for the builds); the
// objects are then linked.
inline velmor::base::Result<abi::RurodiriroLibrary, std::string> build_generated_library(
    const CScratch& scratch, const std::vector<SourceFile>& files) {
  std::vector<std::string> objects;
  const bool cached = on_path("ccache");
  for (const SourceFile& file : files) {
    scratch.write(file.name, file.text);
    if (!file.name.ends_with(".c")) continue;
    const std::string object = file.name.substr(0, file.name.size() - 2) + ".o";
    std::vector<std::string> args;
    if (cached) args.emplace_back("ccache");
    args.insert(args.end(), {"gcc", "-std=c11", "-O2", "-fPIC", "-ffp-contract=off", "-w", "-I",
                             ".", "-c", file.name, "-o", object});
    if (auto built = velmor::testing::native::run_program(
            args, scratch.folder() / (object + ".log"), scratch.folder());
        !built) {
      return std::unexpected(built.error());
    }
    objects.push_back((scratch.folder() / object).string());
  }
  std::vector<std::string> link = {"gcc", "-shared", "-o",
                                   (scratch.folder() / "generated.so").string()};
  link.insert(link.end(), objects.begin(), objects.end());
  if (auto linked = velmor::testing::native::run_program(link, scratch.folder() / "link.log");
      !linked) {
    return std::unexpected(linked.error());
  }
  return abi::RurodiriroLibrary::open(scratch.folder() / "generated.so",
                                      abi::LibraryCheck::NamedByUser);
}

}  // namespace castforge::codegen::testing
