// A test-only shader assembler: mnemonics to program words and a deduplicated table of operand
// descriptors.
//
//   loop_top:
//     mov o0.xz, -c5.wzyx        ; destination mask, negation, swizzle
//     add r0, c20[a0.x], v1      ; address registers: [a0.x], [a0.y], [aL]
//     mad o1, v0, c1, v1         ; madi when the wide source is the third
//     cmp c0, v0, lt, ge         ; x mode, y mode: eq ne lt le gt ge, or a number 0-7
//     ifc x, else_part, after    ; conditions: x, !y, x&&y, !x||y; count given as a label
//     jmpu !b1, loop_top         ; `!` jumps on a false boolean
//     loop i0, body_last         ; the label of the body's last instruction
//     setemit 2, prim
//     .word 0x44000000           ; a raw word
//
// The forms sge/slt/dph/dst with a uniform as second source become their inverted encodings.
// Descriptors of multiply-adds take the first 32 entries of the table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::testing::shader_asm {

struct Assembled {
  std::vector<std::uint32_t> program;
  std::vector<std::uint32_t> descriptors;  // 128 at most, deduplicated
  std::map<std::string, std::uint32_t, std::less<>> labels;
};

// An error names the line: "line 3: unknown register q0".
[[nodiscard]] base::Result<Assembled, std::string> assemble(std::string_view source);

// For tests: stops the program with the error text when the source does not assemble.
[[nodiscard]] Assembled assemble_or_die(std::string_view source);

// Uploads the program and descriptors through the unit's register window and sets the entry
// point; cursors start at 0.
void load(gpu::shader::ShaderUnit& unit, const Assembled& assembled, std::uint32_t entry = 0);

// One source line `times` times, each ending in a line feed: fillers such as runs of nop.
[[nodiscard]] std::string repeated_lines(std::string_view line, std::size_t times);

}  // namespace velmor::testing::shader_asm
