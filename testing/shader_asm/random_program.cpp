/*
 * Writes random assembler text and random uniform values, drawing on the caller's generator. A
 * Generator grows one string: program() draws the number of subroutines, statements() spends a
 * shared line budget, and statement() picks a form and recurses for the bodies of ifs, loops and
 * jumps. The operand helpers keep to what the assembler can encode, above all where a uniform may
 * stand. The float helpers mix special bit patterns with plain numbers, and the uniform loaders
 * upload these to a ShaderUnit. Each draw advances the shared generator, so adding or removing one
 * shifts the draws after it.
 */
#include "testing/shader_asm/random_program.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::testing::shader_asm {
namespace {

struct Generator {
  std::mt19937_64& rng;
  RandomProgramOptions options;
  std::string out{};
  int labels = 0;
  // Capped at 20 by arithmetic(): each multiply-add may want its own descriptor, and the assembler
  // lets them reach only the first 32.
  int mads = 0;
  int subs = 0;
  // Instructions written, not counting labels.
  int lines = 0;

  // n must be above 0; the result runs from 0 to n - 1.
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string label() { return fmt::format("L{}", labels++); }
  void line(const std::string& text) {
    out += text;
    out += '\n';
    ++lines;
  }
  void place(const std::string& name) { out += name + ":\n"; }

  std::string swizzle() {
    if (chance(40)) return "";
    std::string s = ".";
    const int n = 1 + pick(4);
    for (int k = 0; k < n; ++k) s += "xyzw"[pick(4)];
    return s;
  }
  std::string mask() {
    static constexpr std::string_view MASKS[] = {
        "x", "y", "z", "w", "xy", "xz", "xw", "yz", "yw", "zw", "xyz", "xyw", "xzw", "yzw", "xyzw"};
    if (chance(35)) return "";
    return fmt::format(".{}", MASKS[pick(15)]);
  }
  // An input or temporary, never a uniform, so it fits the operands that have only a five-bit
  // register field.
  std::string narrow() {
    return fmt::format("{}{}{}", chance(20) ? "-" : "", chance(50) ? "v" : "r", pick(8)) +
           swizzle();
  }
  // May be a uniform, so an instruction can take this for one operand only. The index goes on
  // uniforms alone because the assembler refuses it elsewhere.
  std::string any_source() {
    if (chance(55)) return narrow();
    static constexpr std::string_view INDEX[] = {"[a0.x]", "[a0.y]", "[aL]"};
    const std::string index = chance(30) ? std::string(INDEX[pick(3)]) : "";
    return fmt::format("{}c{}{}", chance(20) ? "-" : "", pick(96), index) + swizzle();
  }
  std::string destination() {
    return fmt::format("{}{}", chance(45) ? "o" : "r", pick(8)) + mask();
  }
  std::string condition() {
    const auto part = [&](char c) { return fmt::format("{}{}", chance(50) ? "!" : "", c); };
    switch (pick(4)) {
      case 0:
        return part('x');
      case 1:
        return part('y');
      case 2:
        return part('x') + "&&" + part('y');
      default:
        return part('x') + "||" + part('y');
    }
  }

  void arithmetic() {
    static constexpr std::string_view TWO[] = {"add", "dp3", "dp4", "mul", "max", "min"};
    static constexpr std::string_view INVERTIBLE[] = {"dph", "dst", "sge", "slt"};
    static constexpr std::string_view ONE[] = {"mov", "rcp", "rsq", "ex2", "lg2", "flr", "litp"};
    const int kind = pick(10);
    if (kind < 4) {
      // These six have no inverted encoding, so a uniform can only stand first.
      line(fmt::format("{} {}, {}, {}", TWO[pick(6)], destination(), any_source(), narrow()));
    } else if (kind < 6) {
      // The inverted forms take the uniform second.
      if (chance(50)) {
        line(fmt::format("{} {}, {}, {}", INVERTIBLE[pick(4)], destination(), any_source(),
                         narrow()));
      } else {
        line(fmt::format("{} {}, {}, {}", INVERTIBLE[pick(4)], destination(), narrow(),
                         any_source()));
      }
    } else if (kind < 8) {
      static constexpr std::string_view EXACT[] = {"mov", "rcp", "rsq", "flr", "litp"};
      // One call form each, so the default programs of every seed stay as they were.
      if (options.exp_log) {
        line(fmt::format("{} {}, {}", ONE[pick(7)], destination(), any_source()));
      } else {
        line(fmt::format("{} {}, {}", EXACT[pick(5)], destination(), any_source()));
      }
    } else if (mads < 20) {
      ++mads;
      if (chance(50)) {
        line(fmt::format("mad {}, {}, {}, {}", destination(), narrow(), any_source(), narrow()));
      } else {
        line(fmt::format("mad {}, {}, {}, {}", destination(), narrow(), narrow(), any_source()));
      }
    } else {
      line(fmt::format("mov {}, {}", destination(), any_source()));
    }
  }

  void compare() {
    // 6 and 7 have no mnemonic; the assembler takes them as numbers.
    static constexpr std::string_view MODES[] = {"eq", "ne", "lt", "le", "gt", "ge", "6", "7"};
    line(fmt::format("cmp {}, {}, {}, {}", any_source(), narrow(), MODES[pick(8)], MODES[pick(8)]));
  }

  // Nested bodies share the line count, so the budget also ends the recursion. Lines that close
  // open constructs may still follow after 90, but the total stays below the 128 descriptors the
  // assembler can hold.
  void statements(int count, int depth, bool in_loop) {
    for (int n = 0; n < count && lines < 90; ++n) statement(depth, in_loop);
  }

  void statement(int depth, bool in_loop) {
    if (!options.flow) {
      straight_statement();
      return;
    }
    // A kind whose extra condition fails is not redrawn but falls to the next branch it fits: with
    // no subroutines 72 becomes a forward jump, and without geometry 90 becomes a .word.
    const int kind = pick(100);
    if (kind < 40) {
      arithmetic();
    } else if (kind < 47) {
      // The substring is x, xy, y or yx; the mask parser takes the letters in either order.
      line(fmt::format("mova a0.{}, {}", std::string_view("xyxy").substr(pick(2), 1 + pick(2)),
                       any_source()));
    } else if (kind < 56) {
      compare();
    } else if (kind < 64 && depth < 3) {
      // The instruction names the start of the else part and the address after it. The assembler
      // turns the second into a length, 0 when the else part draws no statements.
      const std::string else_part = label();
      const std::string after = label();
      if (chance(60)) {
        line(fmt::format("ifc {}, {}, {}", condition(), else_part, after));
      } else {
        line(fmt::format("ifu b{}, {}, {}", pick(16), else_part, after));
      }
      statements(1 + pick(3), depth + 1, in_loop);
      place(else_part);
      statements(pick(3), depth + 1, in_loop);
      place(after);
    } else if (kind < 70 && depth < 3 && options.blocks) {
      const std::string last = label();
      line(fmt::format("loop i{}, {}", pick(4), last));
      statements(pick(3), depth + 1, true);
      // The label marks the last instruction of the loop, not the one after it, so one must follow
      // here. It also gives a body to a loop that drew no statements.
      place(last);
      arithmetic();
    } else if (kind < 76 && subs > 0) {
      const int sub = pick(subs);
      const std::string target = fmt::format("S{}, S{}_end", sub, sub);
      switch (pick(3)) {
        case 0:
          line("call " + target);
          break;
        case 1:
          line(fmt::format("callc {}, {}", condition(), target));
          break;
        default:
          line(fmt::format("callu b{}, {}", pick(16), target));
          break;
      }
    } else if (kind < 82) {
      const std::string skip = label();
      if (chance(60)) {
        line(fmt::format("jmpc {}, {}", condition(), skip));
      } else {
        line(fmt::format("jmpu {}b{}, {}", chance(50) ? "!" : "", pick(16), skip));
      }
      // Depth does not grow here; nested jumps still end because each has already added its own
      // line to the budget.
      statements(1 + pick(2), depth, in_loop);
      place(skip);
    } else if (kind < 87 && options.blocks && (in_loop || chance(20))) {
      line(chance(40) ? "break" : fmt::format("breakc {}", condition()));
    } else if (kind < 95 && options.geometry) {
      if (chance(50)) {
        line(fmt::format("setemit {}{}", pick(4), chance(50) ? ", prim" : ""));
      } else {
        line("emit");
      }
    } else if (kind < 96) {
      // Unassigned opcodes are skipped.
      line(fmt::format(".word {}", (0x10U + static_cast<unsigned>(pick(2))) << 26 | 0x12345U));
    } else if (kind < 97 && chance(30) && options.backward) {
      // A backward jump: when it keeps being taken the budget ends the run.
      const std::string top = label();
      place(top);
      arithmetic();
      compare();
      line(fmt::format("jmpc {}, {}", condition(), top));
    } else {
      arithmetic();
    }
  }

  // Arithmetic, address registers, compares and now and then an unassigned opcode.
  void straight_statement() {
    const int kind = pick(100);
    if (kind < 66) {
      arithmetic();
    } else if (kind < 76) {
      line(fmt::format("mova a0.{}, {}", std::string_view("xyxy").substr(pick(2), 1 + pick(2)),
                       any_source()));
    } else if (kind < 90) {
      compare();
    } else if (kind < 92) {
      // Opcode 0x10 or 0x11 in the top six bits: the word is 0x40012345 or 0x44012345, printed in
      // decimal.
      line(fmt::format(".word {}", (0x10U + static_cast<unsigned>(pick(2))) << 26 | 0x12345U));
    } else if (kind < 94) {
      line("nop");
    } else {
      arithmetic();
    }
  }

  std::string program() {
    // Drawn before the main body, which has to know what it may call.
    subs = options.flow ? pick(3) : 0;
    if (!options.blocks) subs = 0;
    statements(options.statements, 0, false);
    // Some outputs always written, as a vertex program would.
    line(fmt::format("mov o{}, {}", pick(8), any_source()));
    line("end");
    for (int s = 0; s < subs; ++s) {
      place(fmt::format("S{}", s));
      const int saved = subs;
      subs = 0;  // no calls from subroutines: nothing recurses
      // Depth 2 leaves room for one more level of ifs or loops.
      statements(1 + pick(4), 2, false);
      subs = saved;
      // Written even when the line budget is spent, so no subroutine is empty.
      line(chance(30) ? "end" : "nop");
      place(fmt::format("S{}_end", s));
    }
    return out;
  }
};

}  // namespace

std::string random_program(std::mt19937_64& rng, const RandomProgramOptions& options) {
  return Generator{rng, options}.program();
}

// One draw picks the class: 6% NaN, 3% for each infinity, 5% for each zero, 5% denormals, 28%
// integers from -4 to 9, and 45% values between about -100 and 100.
float random_float(std::mt19937_64& rng) {
  const auto pick = static_cast<int>(rng() % 100);
  if (pick < 6) return std::numeric_limits<float>::quiet_NaN();
  if (pick < 9) return std::numeric_limits<float>::infinity();
  if (pick < 12) return -std::numeric_limits<float>::infinity();
  if (pick < 17) return 0.0F;
  if (pick < 22) return -0.0F;
  if (pick < 27) {
    // The mask clears the exponent and keeps sign and fraction; setting bit 0 keeps the fraction
    // from being zero, which would give a signed zero.
    return std::bit_cast<float>(static_cast<std::uint32_t>(rng() & 0x807FFFFFU) | 1U);
  }
  if (pick < 55) return static_cast<float>(static_cast<int>(rng() % 14) - 4);
  // The top 53 bits fit a double exactly, so unit lies in [0, 1).
  const double unit = static_cast<double>(rng() >> 11) * 0x1.0p-53;
  return static_cast<float>(unit * 200.0 - 100.0);
}

gpu::shader::Vec4 random_vec4(std::mt19937_64& rng) {
  // A braced list is evaluated left to right, so the components take their draws in a fixed order.
  return {random_float(rng), random_float(rng), random_float(rng), random_float(rng)};
}

gpu::shader::Vec4 random_finite_vec4(std::mt19937_64& rng) {
  gpu::shader::Vec4 v;
  for (float& f : v) {
    f = random_float(rng);
    if (!std::isfinite(f)) f = static_cast<float>(static_cast<int>(rng() % 9) - 4);
  }
  return v;
}

void randomize_finite_uniforms(gpu::shader::ShaderUnit& unit, std::mt19937_64& rng) {
  // Set once for the whole upload: the loop relies on the unit moving to the next uniform after
  // four words.
  unit.set_float_uniform_index(0x80000000U);
  for (std::size_t n = 0; n < gpu::shader::FLOAT_UNIFORMS; ++n) {
    const gpu::shader::Vec4 v = random_finite_vec4(rng);
    // Components go up last first, from v[3] to v[0].
    for (std::size_t k = 4; k-- > 0;) unit.upload_float_uniform(std::bit_cast<std::uint32_t>(v[k]));
  }
}

void randomize_uniforms(gpu::shader::ShaderUnit& unit, std::mt19937_64& rng) {
  // Through the upload path, which keeps the wide copy exact; a direct write of -0.0 over +0.0
  // would leave the wide copy at +0.0, since the sync compares by value.
  unit.set_float_uniform_index(0x80000000U);
  for (std::size_t n = 0; n < gpu::shader::FLOAT_UNIFORMS; ++n) {
    const gpu::shader::Vec4 v = random_vec4(rng);
    for (std::size_t k = 4; k-- > 0;) unit.upload_float_uniform(std::bit_cast<std::uint32_t>(v[k]));
  }
  for (auto& i : unit.int_uniforms) {
    // The step is -3 to 3 kept as a two's complement byte, so -3 is stored as 253.
    i = {static_cast<std::uint8_t>(rng() % 4), static_cast<std::uint8_t>(rng() % 40),
         static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>(rng() % 7) - 3)), 0};
  }
  unit.bool_uniforms = static_cast<std::uint16_t>(rng());
}

}  // namespace velmor::testing::shader_asm
