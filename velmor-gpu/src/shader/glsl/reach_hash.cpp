/*
 * Writes what a translation is made of as one text and hashes it, so programs with equal texts
 * share a key. The text comes from a `Translator` built for the entry, and a failure to build one
 * passes through both functions as an empty optional. A change to the format changes the keys.
 */
#include "velmor-gpu/src/shader/glsl/reach_hash.hpp"

#include <fmt/format.h>

#include <iterator>

#include "velmor-base/src/fnv.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader::glsl {

std::optional<std::string> reach_text(const Program& program, std::uint32_t entry) {
  const auto translator = Translator::create(program, entry);
  if (!translator) return std::nullopt;
  std::string text = fmt::format("{} {}", translator->packed, translator->entry);
  auto out = std::back_inserter(text);
  // Only runs are written, so an instruction outside them can reach the key through `packed`
  // alone.
  for (const auto& [start, run] : translator->runs) {
    fmt::format_to(out, "|{}", start);
    for (const std::uint32_t at : run.body) {
      fmt::format_to(out, " {}:{}", at, debug_string(program.ops[at]));
    }
    switch (run.exit.kind) {
      case Exit::Fall:
        fmt::format_to(out, " fall {}", run.exit.at);
        break;
      case Exit::End:
        text += " end";
        break;
      case Exit::Flow:
        fmt::format_to(out, " flow {}:{}", run.exit.at, debug_string(program.ops[run.exit.at]));
        break;
    }
  }
  return text;
}

std::optional<std::uint64_t> reach_hash(const Program& program, std::uint32_t entry) {
  const auto text = reach_text(program, entry);
  if (!text) return std::nullopt;
  return base::fnv1a64(*text);
}

}  // namespace velmor::gpu::shader::glsl
