// The transform program that benchmarks and differential tests shade many vertices with.
#pragma once

#include <string_view>

namespace velmor::testing::shader_asm {

// Position by a 4x4 matrix (c0-c3), the normal by a 3x3 one (c4-c6) and normalised, one
// diffuse light (c7 direction, c8 colour, c9 (0, 0, 0, 1)), a texture coordinate by a 2x4
// matrix (c10, c11). Inputs: v0 position, v1 normal, v2 texture coordinate, v3 ambient colour.
inline constexpr std::string_view TRANSFORM_PROGRAM = R"(
    dp4 o0.x, c0, v0
    dp4 o0.y, c1, v0
    dp4 o0.z, c2, v0
    dp4 o0.w, c3, v0
    dp3 r0.x, c4, v1
    dp3 r0.y, c5, v1
    dp3 r0.z, c6, v1
    dp3 r1, r0, r0
    rsq r1, r1
    mul r0.xyz, r0, r1
    dp3 r2, c7, r0
    max r2, c9, r2
    mad o1, r2, c8, v3
    dp4 o2.x, c10, v2
    dp4 o2.y, c11, v2
    mov o2.zw, c9
    end
)";

}  // namespace velmor::testing::shader_asm
