/*
 * Supplies the GLSL pieces a translated vertex shader is joined from, and settles one choice among
 * them: whether multiply() guards zero times infinity. The pieces meet in shared GLSL globals,
 * which the header declares, the reset gives start values and the epilogue reads when it turns a
 * local `position` into gl_Position. So the header text has to come before the others, with the
 * reset ahead of the translated instructions and the epilogue after them.
 */
#include "velmor-gpu/src/shader/glsl/shader_text.hpp"

#include <fmt/format.h>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

// Has to match the body of multiply() in HEADER_TEXT character for character, line break and
// indentation included, because fast_header() finds that body by this text. Edit the two together.
constexpr std::string_view GUARDED_PRODUCT =
    "    precise float product = a * b;\n"
    "    return isnan(product) && !isnan(a) && !isnan(b) ? 0.0 : product;";

// word_at() returns early for an aligned offset because the general path would shift by 32, which
// GLSL leaves undefined; at offset 5 it joins word 1 shifted right by 8 and word 2 shifted left by
// 24. In input_register() a z of 0x00030204 means a further offset of 4, type 2 and three
// components 2 bytes apart, so w keeps its default.
constexpr std::string_view HEADER_TEXT = R"(#version 450

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_texcoords01;
layout(location = 2) out vec3 out_texcoord2;
layout(location = 3) noperspective out float out_depth;
layout(location = 4) out vec4 out_quaternion;
layout(location = 5) out vec3 out_view;

layout(std430, set = 0, binding = 7) readonly buffer Inputs {
    uint vertex_bytes[];
};

layout(std140, set = 0, binding = 8) uniform Shading {
    vec4 floats[96];
    ivec4 integers[4];
    uvec4 flags;
    uvec4 semantics[6];
    vec4 depth_map;
    vec4 viewport;
    uvec4 attributes[16];
    vec4 defaults[16];
};

uint vertex_index;
vec4 temps[16];
vec4 outputs[16];
ivec3 address;
bvec2 condition;

// 0.0 read from the block by the register reset, a zero the compiler cannot see: it stands for
// the values the interpreting shader takes from memory (start values, inputs nothing is packed
// for, the constant components of LitP and Dst), so that no x + 0.0 -> x, x * 0.0 -> 0.0 or
// x * 1.0 -> x is folded, which give other values for -0.0, NaN, infinities and denormals.
float zero;

// The sources of Max, Min and LitP, which pick a source by comparison. A compiler may pick with
// a select, which keeps a denormal's bits, or with a max or min instruction, which flushes it
// on a device that flushes denormals. Multiplied by a one it cannot see, a denormal is first
// made what the device's arithmetic makes of it, so both ways give the same bits.
vec4 settle(vec4 value) {
    precise vec4 settled = value * (zero + 1.0);
    return settled;
}

// Zero times infinity is zero on the console. Results are `precise`: the compiler neither fuses
// nor rewrites them (x + -x -> 0.0, x * 0.0 -> 0.0), which NaN, infinities and signed zeros tell.
float multiply(float a, float b) {
    precise float product = a * b;
    return isnan(product) && !isnan(a) && !isnan(b) ? 0.0 : product;
}

// 2147483520.0 is the largest float below 2^31.
int to_int(float value) {
    if (isnan(value)) {
        return 0;
    }
    return int(clamp(value, -2147483648.0, 2147483520.0));
}

vec4 multiply4(vec4 a, vec4 b) {
    return vec4(multiply(a.x, b.x), multiply(a.y, b.y), multiply(a.z, b.z), multiply(a.w, b.w));
}

float dot3(vec4 a, vec4 b) {
    precise float sum = multiply(a.x, b.x) + multiply(a.y, b.y) + multiply(a.z, b.z);
    return sum;
}

float dot4(vec4 a, vec4 b) {
    precise float sum = dot3(a, b) + multiply(a.w, b.w);
    return sum;
}

vec4 uniform_at(int index) {
    if (index < 0 || index > 95) {
        return vec4(0.0);
    }
    return floats[index];
}

uint byte_at(uint at) {
    return (vertex_bytes[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu;
}

// Little-endian, at any byte offset.
uint word_at(uint at) {
    uint low = vertex_bytes[at >> 2];
    uint shift = (at & 3u) * 8u;
    if (shift == 0u) {
        return low;
    }
    return (low >> shift) | (vertex_bytes[(at >> 2) + 1u] << (32u - shift));
}

// Types: 0 signed byte, 1 unsigned byte, 2 signed 16-bit, 3 float.
float component(uint at, uint type) {
    if (type == 0u) {
        int value = int(byte_at(at));
        return float(value >= 128 ? value - 256 : value);
    }
    if (type == 1u) {
        return float(byte_at(at));
    }
    if (type == 2u) {
        int value = int(word_at(at) & 0xFFFFu);
        return float(value >= 32768 ? value - 65536 : value);
    }
    return uintBitsToFloat(word_at(at));
}

// x: offset of vertex 0, y: stride, z: bits 0-7 a further offset, 8-15 the type, 16-31 the
// number of components read; the rest keep the default.
vec4 input_register(uint r) {
    vec4 value = defaults[r];
    uvec4 fetch = attributes[r];
    uint count = fetch.z >> 16;
    if (count == 0u) {
        return value;
    }
    uint type = (fetch.z >> 8) & 0xFFu;
    uint size = type == 3u ? 4u : (type == 2u ? 2u : 1u);
    uint at = fetch.x + vertex_index * fetch.y + (fetch.z & 0xFFu);
    value.x = component(at, type);
    if (count > 1u) {
        value.y = component(at + size, type);
    }
    if (count > 2u) {
        value.z = component(at + 2u * size, type);
    }
    if (count > 3u) {
        value.w = component(at + 3u * size, type);
    }
    return value;
}

)";

std::string fast_header() {
  std::string text(HEADER_TEXT);
  // dot3(), dot4() and multiply4() go through multiply(), so this one replacement changes them
  // too. If the text were not found, find() would return npos and replace() would throw
  // std::out_of_range.
  text.replace(text.find(GUARDED_PRODUCT), GUARDED_PRODUCT.size(), "    return a * b;");
  return text;
}

// The arrays are parallel and `blocks` counts the open entries, so the innermost block sits at
// blocks - 1. block_end is exclusive: start 10 with count 3 stores 13. `blocks` has no initial
// value here and must be set to 0 before the first enter().
constexpr std::string_view BLOCKS_TEXT = R"(uint block_end[16];
uint block_return[16];
uint block_repeat[16];
int block_increment[16];
uint block_start[16];
bool block_loop[16];
int blocks;

// Pushes a call or if block unless the stack is full; execution goes on at start either way.
uint enter(uint start, uint count, uint return_address) {
    if (blocks < 16) {
        block_end[blocks] = start + count;
        block_return[blocks] = return_address;
        block_repeat[blocks] = 0u;
        block_increment[blocks] = 0;
        block_start[blocks] = start;
        block_loop[blocks] = false;
        blocks++;
    }
    return start;
}

)";

// flags.z is 0: the renderer stages nothing there.
constexpr std::string_view RESET_TEXT = R"(    zero = uintBitsToFloat(flags.z);
    for (int i = 0; i < 16; i++) {
        temps[i] = vec4(zero, zero, zero, zero + 1.0);
        outputs[i] = vec4(zero);
    }
    address = ivec3(0);
    condition = bvec2(false);
)";

// Clipping runs z from -w to 0 on the console and from 0 to w in Vulkan.
constexpr std::string_view EPILOGUE_TEXT = R"(    if (position.w > 1e-5) {
        vec2 window = viewport.xy + (position.xy / position.w * 0.5 + 0.5) * viewport.zw;
        window = roundEven(window * 16.0) / 16.0;
        vec2 placed = ((window - viewport.xy) / viewport.zw * 2.0 - 1.0) * position.w;
        position = vec4(placed, position.z, position.w);
    }
    float z_over_w = position.z / position.w;
    if (0.0 < z_over_w && z_over_w < 1e-8) {
        position.z = 0.0;
    } else if (-1.00001 < z_over_w && z_over_w < -1.0) {
        position.z = -position.w;
    }
    gl_Position = vec4(position.xy, -position.z, position.w);
)";

}  // namespace

const std::string_view HEADER = HEADER_TEXT;
const std::string_view BLOCKS = BLOCKS_TEXT;
// Its first line assigns `zero`, which the loop after it already reads, so that line must stay
// first.
const std::string_view RESET = RESET_TEXT;
// A w of 1e-5 or less skips the snapping, which divides by w. A window coordinate of 10.04 becomes
// roundEven(160.64) / 16 = 10.0625 and is then taken back to clip space. The final negation maps z
// = -w to w.
const std::string_view EPILOGUE = EPILOGUE_TEXT;

std::string_view header() {
  static base::OnceCell<std::string> cell;
  return cell.get([] {
    // Both arms have to be std::string: with the bare string_view on the right, the conditional
    // would become a view of the temporary fast_header() returns.
    return base::env_present("VELMOR_FAST_MUL") ? fast_header() : std::string(HEADER_TEXT);
  });
}

// `value` is the register times 4 plus the component: 22 is register 5, component 2, so
// "outputs[5].z".
std::string semantic(std::uint32_t value, std::string_view fallback) {
  if (value == SEMANTIC_ABSENT) return std::string(fallback);
  // 63 is outputs[15].w, the last component of the 16 registers.
  if (value >= 64) return "0.0";
  return fmt::format("outputs[{}].{}", value >> 2, "xyzw"[value & 3U]);
}

}  // namespace velmor::gpu::shader::glsl
