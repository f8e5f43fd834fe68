// Test libraries of recompiled code: the tables a test spells out, written as C against the
// interface header and compiled into a shared library with the system C compiler. Each entry's
// code stores its id in r0, so a test tells the functions apart by running them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::testing::native {

struct TestEntry {
  std::uint32_t address = 0;
  std::uint32_t code = 0;  // the id its function stores in r0; 0 writes a null code pointer
  std::uint32_t owner = castforge::abi::NO_ORIGIN;
};

struct TestModule {
  std::string name;
  std::uint32_t size = 0;
  std::vector<TestEntry> entries;
};

// One Origins record; owners come from the entries of the matching table.
struct TestOrigins {
  std::vector<castforge::abi::Piece> pieces;
  std::vector<castforge::abi::Origin> functions;
  std::vector<castforge::abi::Run> runs;
  bool owners = true;  // false: a null owners table
};

struct TestLibrary {
  std::uint32_t abi = castforge::abi::KESTLE_ABI;
  std::optional<std::uint32_t> generation = 3;  // none: no kestle_generation
  std::vector<TestEntry> entries;
  std::vector<TestModule> modules;
  std::optional<std::vector<TestOrigins>> origins;  // none: no kestle_origins
  std::set<std::string> left_out;                   // exports not written
  std::filesystem::path marker;  // when set, the library's constructor creates this file
};

// The C source of the library.
[[nodiscard]] std::string library_source(const TestLibrary& library);

// Runs a program (a compiler, say) from its argument list, never through a shell, its output
// into log, in `folder` when one is given; what it wrote there when it fails or exits with a code
// other than 0.
[[nodiscard]] base::Result<void, std::string> run_program(std::vector<std::string> args,
                                                          const std::filesystem::path& log,
                                                          const std::filesystem::path& folder = {});

// Writes "<name>.c" into folder and compiles it to "<name>.so" beside it, with
// "<name>.so.sha256" (its digest in 64 lower-case hexadecimal digits); the library's path, or
// the compiler's complaint.
[[nodiscard]] base::Result<std::filesystem::path, std::string> build_library(
    const TestLibrary& library, const std::filesystem::path& folder, const std::string& name);

// Writes "<library>.sha256" for the file as it is now.
void write_sha256_file(const std::filesystem::path& library);

// The id that an entry's code stores in r0.
[[nodiscard]] std::uint32_t code_id(castforge::abi::Code code);

// FNV-1a 64 of bytes, as the piece hashes are made.
[[nodiscard]] castforge::abi::Piece piece_of(std::uint32_t start,
                                             const std::vector<std::uint8_t>& bytes,
                                             std::uint32_t offset, std::uint32_t size);

}  // namespace velmor::testing::native
