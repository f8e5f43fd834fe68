// Files of the titles the program's tests and measurements boot: a title's bytes, its code
// compiled to x86-64 as the front end's cache saves it, and its library built by castforge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "testing/fixtures/title_writer.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::testing::titles {

// The first `size` bytes; false when the file cannot be written.
bool write(const std::filesystem::path& path, const Bytes& bytes, std::size_t size);

// The code of a title written by title_program_ncch, compiled as the loader compiles it.
bool write_compiled(const std::filesystem::path& path, const NcchImage& title,
                    const base::Bytes& code, std::uint64_t title_id);

// The kernel title program's image with its kernel_run words (the first of .data) naming the
// kernel and its rounds; empty when the image has no such words.
Bytes kernel_title_code(const base::Bytes& image, std::uint32_t kernel, std::uint32_t rounds);

// The dump built into its library with gcc, in `folder` and installed nowhere.
bool build_library(const std::filesystem::path& dump, const std::filesystem::path& folder);

}  // namespace velmor::testing::titles
