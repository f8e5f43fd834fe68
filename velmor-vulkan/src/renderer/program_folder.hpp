// The folder of a title's translated programs, one per translator version beside the
// pipeline-cache file, and its files saved once and read back at start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-vulkan/src/renderer/program_file.hpp"

namespace velmor::vulkan::renderer {

// The cache path with the extension "programs", joined with the version as "{:016X}".
[[nodiscard]] std::filesystem::path programs_folder(const std::filesystem::path& cache_path,
                                                    std::uint64_t version);

// How the finished file takes its name; a seam for tests.
using RenameFile = int (*)(const char* from, const char* to);

// Writes the program's file unless something already has its name: the folder made with its
// parents, the bytes written and flushed under "<name>.<PID>.part" (so no two processes share a
// temporary), then renamed. A failure is logged and leaves no temporary behind.
void save_program(const std::filesystem::path& folder, const ProgramKey& key, std::string_view glsl,
                  std::span<const std::uint32_t> words, RenameFile rename = &std::rename);

// Every readable, valid program file of the folder in listing order (by name); nothing when the
// folder cannot be listed.
[[nodiscard]] std::vector<StoredProgram> scan_programs(const std::filesystem::path& folder);

}  // namespace velmor::vulkan::renderer
