// Writes the seed corpus of the castforge fuzz targets: <corpus>/<target>/<name>, and an empty
// <corpus>/<target>.found for what a run discovers.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/cro_writer.hpp"
#include "testing/fixtures/fuzz_seed_files.hpp"

namespace {

namespace t = velmor::testing;
using t::cro_tag;

// Builds module images and override texts in memory, then writes each as a seed under the name of
// the fuzz target that reads it. The first failed write ends the run with 1, and a wrong argument
// count gives 2.
struct CroSeed {
  std::string name;
  t::CroBytes data;
};

std::vector<CroSeed> cro_seeds() {
  t::CroSpec module;
  module.name = "battle";
  module.segments = {{.kind = 0, .bytes = t::CroBytes(0x80, 0xE1)},
                     {.kind = 1, .bytes = t::CroBytes(0x10, 2)},
                     {.kind = 2, .bytes = t::CroBytes(0x20, 3)},
                     {.kind = 3, .size = 0x40}};
  module.named_exports = {{"start", cro_tag(0, 0x10)}, {"table", cro_tag(1, 4)}};
  module.indexed_exports = {cro_tag(0, 0x21)};
  // The first import names the module itself, which matches how cro_fuzz resolves imports: it
  // offers the parsed module as the only candidate. The import from "static" therefore has no
  // module to match there.
  module.import_modules = {
      {.name = "battle", .anonymous = {{cro_tag(0, 0x40), {{{cro_tag(0, 8), 2, 0}}}}}},
      {.name = "static", .anonymous = {{cro_tag(0, 0x10)}}}};
  // The place at 0x7C is the last whole word of the 0x80-byte first segment, as 0x7C + 4 = 0x80,
  // so it sits right at the bound cro_fuzz checks.
  module.internal_relocations = {
      {cro_tag(0, 0x7C), 2, 0, 0x20}, {cro_tag(2, 4), 38, 0, 8}, {cro_tag(0, 0x30), 2, 2, 0}};
  module.pad_to = 0x10;

  t::CroSpec static_module;
  static_module.name = "static";
  static_module.segments = {{.kind = 0, .size = 0x1000, .offset = 0x00100000}};
  static_module.named_exports = {{"main", cro_tag(0, 0x40)}};
  static_module.pad_to = 0x10;
  return {{"module", t::cro_image(module).bytes}, {"static", t::cro_image(static_module).bytes}};
}

struct TextSeed {
  std::string name;
  std::string text;
};

// "module" gives one address in hex and one in decimal. In "masked" the macros numbered 1 to 4
// stand in comments, a string and a character literal, and just the last, split over lines, is
// code. "broken" has doubled parentheses, bytes that are not valid UTF-8 and a string that never
// closes.
std::vector<TextSeed> override_seeds() {
  return {{"plain",
           "#include \"overrides.h\"\n\nKESTLE_OVERRIDE(0x00100000) {\n"
           "  CALL(KESTLE_ORIGINAL(0x00100000));\n  ctx->r[0] += 1;\n}\n"},
          {"module", "KESTLE_OVERRIDE_IN(battle, 0x1A5) { }\nKESTLE_OVERRIDE_IN(battle, 16) { }\n"},
          {"masked",
           "// KESTLE_OVERRIDE(1)\n/* KESTLE_OVERRIDE(2) */ \"KESTLE_OVERRIDE(3)\" "
           "x / 'KESTLE_OVERRIDE(4)' KESTLE_OVERRIDE\n(\n 0x101 /* thumb */ )"},
          {"broken", "KESTLE_OVERRIDE((0x100)) \xFF\xC3\"KESTLE_OVERRIDE("}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  for (const CroSeed& seed : cro_seeds()) {
    if (!t::write_fuzz_seed(corpus, "cro_fuzz", seed.name, seed.data)) return 1;
  }
  for (const TextSeed& seed : override_seeds()) {
    if (!t::write_fuzz_seed(corpus, "override_fuzz", seed.name, seed.text)) return 1;
  }
  return 0;
}
