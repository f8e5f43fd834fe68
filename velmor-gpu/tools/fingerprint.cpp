// Build tool: hashes the shader source files given on the command line, in order, as one byte
// stream, and writes the C++ file that defines shader_source_fingerprint.
//   velmor-gpu-fingerprint <output.cpp> <source>...
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmor-base/src/fnv.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: velmor-gpu-fingerprint <output.cpp> <source>...\n", stderr);
    return 2;
  }
  std::uint64_t hash = velmor::base::FNV_OFFSET_BASIS;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hash = velmor::base::fnv1a64(text, hash);
  }
  hash ^= 24;
  const std::string out = fmt::format(
      "// Written by velmor-gpu-fingerprint over {} shader source files.\n"
      "#include \"velmor-gpu/src/shader_fingerprint.hpp\"\n\n"
      "namespace velmor::gpu {{\n\n"
      "std::uint64_t shader_source_fingerprint() {{ return 0x{:016X}; }}\n\n"
      "}}  // namespace velmor::gpu\n",
      argc - 2, hash);
  // Rewrite only on change, so unchanged sources rebuild nothing.
  {
    std::ifstream old(argv[1], std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)),
                               std::istreambuf_iterator<char>());
    if (previous == out) return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
