/*
 * Turns a decoded shader program into the GLSL statements that run it. Translator::create cuts the
 * reachable instructions into runs, stretches without branches whose exit falls through, ends the
 * program or is a flow instruction. code() then picks a form: plain statements when no run exits
 * on flow, structured GLSL when that is allowed and succeeds, and otherwise a dispatcher, a loop
 * around a switch on pc. In the dispatcher, calls, ifs and loops push entries on a block stack
 * shared with the GLSL around it, and the top of each iteration pops or repeats the entries that
 * end at pc.
 */
#include "velmor-gpu/src/shader/glsl/translator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/shader/glsl/expressions.hpp"
#include "velmor-gpu/src/shader/glsl/programs_log.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

using isa::OpCode;

// The top of every dispatcher iteration: blocks ending at pc, innermost first. The top is read
// only once blocks > 0 is known, never in one && with the pc test: the SPIR-V compiler
// evaluates both operands of &&.
constexpr std::string_view BLOCK_ENDS =
    "        while (blocks > 0) {\n"
    "            int top = blocks - 1;\n"
    "            if (pc != block_end[top]) {\n"
    "                break;\n"
    "            }\n"
    "            address.z += block_increment[top];\n"
    "            if (block_repeat[top] == 0u) {\n"
    "                pc = block_return[top];\n"
    "                blocks--;\n"
    "            } else {\n"
    "                block_repeat[top]--;\n"
    "                pc = block_start[top];\n"
    "            }\n"
    "        }\n";

// VELMOR_GLSL_DISPATCH present, with any value: flow always gets dispatcher code.
bool dispatch_asked() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_present("VELMOR_GLSL_DISPATCH"); });
}

// Texts are appended as they are, so braces in plain literals stay single while those passed
// through fmt::format are doubled.
void lines(std::string& out, std::string_view indent, std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) {
    out += indent;
    out += text;
    out += '\n';
  }
}

}  // namespace

base::Result<Translator, std::string> Translator::create(const Program& program,
                                                         std::uint32_t entry) {
  const std::span<const Op> ops = program.ops;
  // Split first wherever any word could send execution, so that no reachable run swallows a
  // place flow comes in at; then again only where the reachable flow goes, so that words never
  // reached cut no runs.
  std::vector<std::uint32_t> every(PROGRAM_SIZE);
  std::iota(every.begin(), every.end(), 0U);
  auto first = reachable(ops, starts(ops, entry, every), entry);
  if (!first) return std::unexpected(std::move(first.error()));
  std::vector<std::uint32_t> flows;
  for (const auto& [start, run] : *first) {
    // Only these addresses can send execution anywhere but onward, so they alone decide the cuts
    // of the second pass.
    if (run.exit.kind == Exit::Flow) flows.push_back(run.exit.at);
  }
  auto runs = reachable(ops, starts(ops, entry, flows), entry);
  if (!runs) return std::unexpected(std::move(runs.error()));
  Translator t;
  // This is a view of the program's instructions, not a copy, so the program has to outlive the
  // translator.
  t.ops = ops;
  t.packed = program.inputs;
  t.entry = entry;
  t.runs = std::move(*runs);
  return t;
}

// Runs hold reachable code only, so a flow instruction that is never reached does not force the
// dispatcher.
bool Translator::flows() const {
  return std::ranges::any_of(runs, [](const auto& r) { return r.second.exit.kind == Exit::Flow; });
}

Code Translator::code() {
  Code code;
  std::string body;
  if (!flows()) {
    body = straight();
  } else {
    // A structured attempt that fails may already have marked input registers as read. Restoring
    // the mask keeps them from being declared for nothing, and assigning body below drops any
    // partial text.
    const std::uint16_t read_before = read;
    base::Result<void, std::string> tried = std::unexpected("dispatch asked for");
    if (structure && !dispatch_asked()) tried = structured(body);
    if (!tried) {
      // A caller that asked for the dispatcher needs no reason logged.
      if (structure) {
        programs_log().info("a program from {} stays on the dispatcher, {}", entry, tried.error());
      }
      read = read_before;
      body = dispatch();
      code.blocks = true;
    }
  }
  // The declarations precede the body in the output but are made after it, because the mask of
  // registers read is complete only once the body has been generated.
  for (std::uint32_t r = 0; r < 16; ++r) {
    if ((read & (1U << r)) == 0) continue;
    if (geometry) {
      code.text += fmt::format("    vec4 v{} = gs_in[{}];\n", r, r);
    } else {
      code.text += fmt::format("    vec4 v{} = input_register({}u);\n", r, r);
    }
  }
  code.text += body;
  return code;
}

// Follows fall-through exits from the entry, and stops at an end or at an address where no run
// starts.
std::string Translator::straight() {
  std::string out;
  std::uint32_t at = entry;
  for (auto found = runs.find(at); found != runs.end(); found = runs.find(at)) {
    const Run& run = found->second;
    for (const std::uint32_t i : run.body) instruction(out, i, "    ");
    if (run.exit.kind != Exit::Fall) break;
    at = run.exit.at;
  }
  return out;
}

std::string Translator::dispatch() {
  std::string out = fmt::format(
      "    uint pc = {}u;\n"
      "    uint budget = 0u;\n"
      "    while (true) {{\n",
      entry);
  // Block ends come before the pc test so that a block ending exactly at PROGRAM_SIZE still
  // returns to its caller. They are compared only between runs, so a block end inside a run would
  // go unnoticed.
  out += BLOCK_ENDS;
  out += fmt::format(
      "        if (pc >= {}u || budget >= {}u) {{\n"
      "            return;\n"
      "        }}\n"
      "        switch (pc) {{\n",
      PROGRAM_SIZE, BUDGET);
  // Only run starts get a case. A pc that is no run start lands in default and finishes the
  // program.
  for (const auto& [start, run] : runs) {
    const std::uint32_t length = run.length();
    out += fmt::format("        case {}u:\n            budget += {}u;\n", start, length);
    for (std::size_t i = 0; i < run.body.size(); ++i) {
      const Op& op = ops[run.body[i]];
      // Instruction i runs only while the budget before the run plus i is below the limit; an
      // output it would not have reached stays unwritten. Instruction 0 passed the loop's test.
      if (i >= 1 && op.opcode.writes() && op.destination < 0x10) {
        // The budget already includes the whole run here, hence the shifted limit. With length 5
        // and i 2, budget >= BUDGET + 3 holds exactly when the budget before the run plus 2 had
        // reached BUDGET.
        out += fmt::format(
            "            if (budget >= {}u) {{\n"
            "                return;\n"
            "            }}\n",
            BUDGET + length - i);
      }
      instruction(out, run.body[i], "            ");
    }
    switch (run.exit.kind) {
      case Exit::Fall:
        out += fmt::format("            pc = {}u;\n", run.exit.at);
        break;
      case Exit::End:
        // The pc test of the next iteration does the return. FINISHED must not be below
        // PROGRAM_SIZE, or default, which adds no budget, would spin forever.
        out += fmt::format("            pc = {}u;\n", FINISHED);
        break;
      case Exit::Flow:
        flow(out, run.exit.at);
        break;
    }
    out += "            break;\n";
  }
  out += fmt::format(
      "        default:\n"
      "            pc = {}u;\n"
      "            break;\n"
      "        }}\n"
      "    }}\n",
      FINISHED);
  return out;
}

// Writes the pc update for the flow instruction at the given address. enter takes a block's start,
// its length and the address to continue at.
void Translator::flow(std::string& out, std::uint32_t at) const {
  const Op& op = ops[at];
  const auto [destination, count] = op.instruction.flow_target();
  const std::uint32_t next = at + 1;
  const std::string cond = taken(op, prefix);
  constexpr std::string_view INDENT = "            ";
  switch (op.opcode.kind()) {
    case OpCode::Call:
    case OpCode::CallC:
    case OpCode::CallU:
      lines(out, INDENT,
            {fmt::format("if ({}) {{", cond),
             fmt::format("    pc = enter({}u, {}u, {}u);", destination, count, next), "} else {",
             fmt::format("    pc = {}u;", next), "}"});
      break;
    case OpCode::JmpC:
    case OpCode::JmpU:
      lines(out, INDENT, {fmt::format("pc = {} ? {}u : {}u;", cond, destination, next)});
      break;
    case OpCode::IfU:
    case OpCode::IfC: {
      // The taken body runs from next up to destination, then skips the else part. At address 4
      // with destination 10 and count 2, it covers 5 to 9 and continues at 12. A destination
      // before next gives length 0 instead of wrapping around.
      const std::uint32_t body = destination - std::min(next, destination);
      const std::uint32_t after = destination + count;
      lines(out, INDENT,
            {fmt::format("if ({}) {{", cond),
             fmt::format("    pc = enter({}u, {}u, {}u);", next, body, after), "} else {",
             fmt::format("    pc = enter({}u, {}u, {}u);", destination, count, after), "}"});
      break;
    }
    case OpCode::Loop:
      // address.z is set even when the stack is full and the push is dropped.
      lines(out, INDENT,
            {"{",
             fmt::format("    ivec4 integer = {}integers[{}];", prefix,
                         op.instruction.integer_index()),
             "    address.z = integer.y;", fmt::format("    if (blocks < {}) {{", BLOCK_LIMIT),
             fmt::format("        block_end[blocks] = {}u;", destination + 1),
             fmt::format("        block_return[blocks] = {}u;", destination + 1),
             "        block_repeat[blocks] = uint(integer.x);",
             "        block_increment[blocks] = integer.z;",
             fmt::format("        block_start[blocks] = {}u;", next),
             "        block_loop[blocks] = true;", "        blocks++;", "    }",
             fmt::format("    pc = {}u;", next), "}"});
      break;
    case OpCode::Break:
    case OpCode::BreakC:
      // Blocks opened inside the loop are dropped along with the loop itself, and address.z gets
      // no further increment. With no loop open the whole stack is emptied and execution goes on
      // at the next instruction.
      lines(
          out, INDENT,
          {"{", fmt::format("    uint next = {}u;", next), fmt::format("    if ({}) {{", cond),
           "        while (blocks > 0) {", "            blocks--;",
           "            if (block_loop[blocks]) {", "                next = block_return[blocks];",
           "                break;", "            }", "        }", "    }", "    pc = next;", "}"});
      break;
    default:
      break;
  }
}

}  // namespace velmor::gpu::shader::glsl
