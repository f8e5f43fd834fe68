// The fingerprint of the shader sources this program was built from: FNV-1a 64 over the GLSL
// translator, the instruction set and the shader-unit files in that order, then XOR 24. Stored
// translations live in a folder named by it, so a translator built from other sources never
// finds them.
#pragma once

#include <cstdint>

namespace velmor::gpu {

// Written by the build (velmor-gpu/tools/fingerprint.cpp).
[[nodiscard]] std::uint64_t shader_source_fingerprint();

// The same value under the name the translation cache uses.
[[nodiscard]] inline std::uint64_t translation_version() {
  return shader_source_fingerprint();
}

}  // namespace velmor::gpu
