// The file set: images in order, functions folded into their containers, units of bounded size.
#include "castforge/src/codegen/generated_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "castforge/src/codegen/export_file.hpp"
#include "castforge/src/codegen/function_emit.hpp"
#include "castforge/src/codegen/kestle_text.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::codegen {
namespace {

using Functions = std::map<std::uint32_t, discover::DiscoveredFunction>;

// Turns discovered images into the full set of generated files, held in memory. For each image,
// generate_c checks the discovery, decides which functions are folded into a larger one, settles
// the name each call goes to and writes a header of declarations. It then emits each remaining
// function twice, first to learn which instructions fall to the interpreter, then for the real
// text. The units, wrappers and export writer are shared by the images, so one unit can hold
// functions of several. Call names must be final before the first function is emitted.
std::string include_line(std::string_view file) {
  return fmt::format("#include \"{}\"\n", file);
}

// Later steps rely on both rules: std::ranges::includes and upper_bound need sorted lists, and
// owners_of finds functions through their blocks. With greater_equal duplicates fail too, so 4, 8,
// 8 is rejected.
void check_invariants(const Functions& functions) {
  for (const auto& [start, f] : functions) {
    velmor::base::check(f.blocks.contains(start), "a function's blocks lack its start");
    velmor::base::check(
        std::ranges::adjacent_find(f.instructions, std::greater_equal{}) == f.instructions.end(),
        "a function's instructions are not ascending");
  }
}

// Each function's owner: the outermost same-set function that holds all of its instructions
// and has its start among its blocks, the larger (then lower) one at every step.
std::map<std::uint32_t, std::uint32_t> owners_of(const Functions& functions) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> holding;  // block start -> functions
  for (const auto& [start, f] : functions) {
    for (const std::uint32_t block : f.blocks) holding[block].push_back(start);
  }
  std::map<std::uint32_t, std::uint32_t> parent;
  for (const auto& [start, a] : functions) {
    std::optional<std::uint32_t> best;
    // The function itself is among these candidates, since its start is one of its blocks, but
    // `larger` is false for it.
    for (const std::uint32_t c_start : holding[start]) {
      const discover::DiscoveredFunction& c = functions.at(c_start);
      // A strict order, so two functions with equal lists cannot become each other's parent, which
      // would make the walk below endless.
      const bool larger = c.instructions.size() > a.instructions.size() ||
                          (c.instructions.size() == a.instructions.size() && c_start < start);
      if (c.thumb != a.thumb || !larger || !std::ranges::includes(c.instructions, a.instructions)) {
        continue;
      }
      // Candidates come in ascending order of start, so the strict comparison keeps the lowest of
      // equally large ones.
      if (!best || c.instructions.size() > functions.at(*best).instructions.size()) best = c_start;
    }
    if (best) parent[start] = *best;
  }
  std::map<std::uint32_t, std::uint32_t> owner;
  for (const auto& [start, first] : parent) {
    std::uint32_t at = first;
    // If A's parent is B and B's is C, both end at C. An owner therefore has no owner itself and
    // is never folded away.
    for (auto next = parent.find(at); next != parent.end(); next = parent.find(at)) {
      at = next->second;
    }
    owner[start] = at;
  }
  return owner;
}

// An address as C text: offset 0xA3C in module 1 gives m001_base + 0xA3Cu, resolved at run time,
// while 0x00100040 in the executable gives the constant 0x00100040u.
std::string target_literal(bool in_module, std::string_view prefix, std::uint32_t address) {
  return in_module ? fmt::format("{}base + 0x{:X}u", prefix, address)
                   : fmt::format("0x{:08X}u", address);
}

// The unit being filled and those already closed.
struct Units {
  std::string text;
  std::size_t count = 0;
  // Indexes of the images whose header this unit already includes.
  std::set<std::size_t> included;
  std::vector<std::string> done;

  // The next unit is compiled by itself, so it has to include its headers again. Clearing the text
  // matters because a moved-from string has unspecified content.
  void close() {
    done.push_back(std::move(text));
    text.clear();
    count = 0;
    included.clear();
  }
};

}  // namespace

std::vector<SourceFile> generate_c(std::span<const ImageSource> images,
                                   std::span<const overrides::OverrideEntry> overrides,
                                   const GenerateOptions& options) {
  std::vector<SourceFile> files{{"kestle.h", std::string(kestle_text())}};
  ExportWriter exports;
  Units units;
  std::string wrappers;
  std::set<std::string> wrapped_headers;

  for (std::size_t index = 0; index < images.size(); ++index) {
    const ImageSource& source = images[index];
    const bool in_module = index > 0;
    const std::string prefix = in_module ? fmt::format("m{:03}_", index) : "";
    const std::string header_name = prefix + "functions.h";
    const Functions& functions = source.discovery.functions;
    check_invariants(functions);

    const auto owner = owners_of(functions);
    // A function below FOLD_AT instructions keeps a C function of its own even when it has an
    // owner.
    const auto folded = [&](std::uint32_t start) {
      const auto it = owner.find(start);
      return it != owner.end() && functions.at(start).instructions.size() >= FOLD_AT
                 ? std::optional(it->second)
                 : std::nullopt;
    };
    CallNames call_names;
    std::vector<EmittedFunction> emitted;
    for (const auto& [start, f] : functions) {
      const auto into = folded(start);
      // Calls to a folded function name its owner. Its own Thumb flag serves for that name because
      // owners_of pairs only functions of the same instruction set.
      call_names[start | f.thumb] = function_name(prefix, into.value_or(start), f.thumb != 0);
      if (!into) emitted.push_back({start, function_name(prefix, start, f.thumb != 0), &f, {}});
    }

    std::vector<const overrides::OverrideEntry*> own_overrides;
    for (const overrides::OverrideEntry& o : overrides) {
      if (in_module ? o.module == source.name : !o.module.has_value()) own_overrides.push_back(&o);
    }
    std::set<std::uint32_t> override_keys;
    std::map<std::string, std::set<std::uint32_t>> originals_through;  // by the function run
    for (const overrides::OverrideEntry* o : own_overrides) {
      override_keys.insert(o->address);
      // The generated name is looked up before the override replaces it below, as the wrapper has
      // to run the original. For a folded function that name is the owner's, and r15 tells the
      // owner where to start. An address without a function gets no wrapper.
      const auto before = call_names.find(o->address);
      if (before != call_names.end()) {
        originals_through[before->second].insert(o->address);
        wrappers += fmt::format(
            "static inline void {}(Context *ctx) {{\n    ctx->r[15] = {};\n    ctx->thumb = {};\n"
            "    {}(ctx);\n}}\n\n",
            o->original_name, target_literal(in_module, prefix, o->address & ~1u), o->address & 1,
            before->second);
        wrapped_headers.insert(header_name);
      }
      call_names[o->address] = o->override_name;
    }

    std::string header;
    if (in_module) header += fmt::format("extern uint32_t {}base;\n", prefix);
    header += fmt::format("extern KESTLE_HIDDEN uint8_t {}kestle_stale[];\n", prefix);
    header += fmt::format("extern KESTLE_HIDDEN uint32_t {}kestle_starts[];\n", prefix);
    for (const overrides::OverrideEntry* o : own_overrides) {
      header += fmt::format("void {}(Context *ctx);\n", o->override_name);
    }
    for (const EmittedFunction& e : emitted)
      header += fmt::format("void {}(Context *ctx);\n", e.name);
    files.push_back({header_name, std::move(header)});

    for (std::uint32_t k = 0; k < emitted.size(); ++k) {
      EmittedFunction& e = emitted[k];
      if (units.text.empty()) units.text += include_line("kestle.h");
      if (units.included.insert(index).second) units.text += include_line(header_name) + "\n";
      const auto through = originals_through.find(e.name);
      // Applied to both passes, so that the trial run and the real one translate under the same
      // overrides.
      const auto with_overrides = [&](FunctionEmitContext& ctx) {
        if (override_keys.empty()) return;
        ctx.overrides = &override_keys;
        ctx.own_key = e.start | e.function->thumb;
        if (through != originals_through.end()) ctx.folded_originals = &through->second;
      };
      std::vector<std::uint32_t> interpreted;
      {
        // A trial run: its text is dropped and only the list of interpreted instructions is kept.
        std::string scratch;
        FunctionEmitContext dry{e.function->blocks, call_names, prefix, interpreted, in_module};
        with_overrides(dry);
        emit_function_body(scratch, source.image.code, source.image.base, dry, e.start, *e.function,
                           k);
      }
      e.blocks = e.function->blocks;
      const auto& instructions = e.function->instructions;
      // The instruction after an interpreted one becomes a block start, which gives it a case in
      // the dispatch switch. With 0x00, 0x04, 0x08 and 0x04 interpreted, 0x08 is added; after the
      // last instruction there is nothing to add.
      for (const std::uint32_t at : interpreted) {
        const auto next = std::ranges::upper_bound(instructions, at);
        if (next != instructions.end()) e.blocks.insert(*next);
      }
      std::vector<std::uint32_t> unused;
      FunctionEmitContext real{e.blocks, call_names, prefix,
                               unused,   in_module,  options.keep_context};
      with_overrides(real);
      for (EmittedPart& part : emit_function_parts(source.image.code, source.image.base, real,
                                                   e.start, *e.function, k)) {
        // An earlier part of the same function may have closed the unit, so the includes are
        // checked for each part.
        if (units.text.empty()) units.text += include_line("kestle.h");
        if (units.included.insert(index).second) units.text += include_line(header_name) + "\n";
        units.text += part.text;
        units.count += part.instructions;
        // Tested after a whole part is added: a unit may pass the limit, but a part is never
        // split.
        if (units.count >= UNIT_INSTRUCTIONS) units.close();
      }
    }

    // Comes after the loop because it is handed the emitted functions with their extended blocks.
    exports.add_image({prefix, header_name, in_module ? std::string_view(source.name) : "",
                       in_module, source.image, emitted, own_overrides});
  }
  // Keeps the last unit, which did not reach the limit.
  if (!units.text.empty()) units.close();

  files.push_back({"entries.c", exports.finish()});
  // Written whenever overrides are given, even if none matched a generated function and there are
  // no wrappers.
  if (!overrides.empty()) {
    std::string text = "/* what overrides include, see docs/overrides.md. */\n\n";
    text += include_line("kestle.h");
    for (const std::string& header : wrapped_headers) text += include_line(header);
    text += "\n/* the generated functions the overrides replace. */\n\n";
    text += wrappers + "\n";
    files.push_back({"overrides.h", std::move(text)});
  }
  for (std::size_t i = 0; i < units.done.size(); ++i) {
    files.push_back({fmt::format("code{:03}.c", i), std::move(units.done[i])});
  }
  return files;
}

}  // namespace castforge::codegen
