// Linking modules from the writer: named and module imports, late binding, unloading, the guest
// module lists and long batches.
#include <fmt/format.h>

#include <array>

#include "testing/fixtures/byte_writer.hpp"
#include "velmor-core/src/cro/cro_layout.hpp"
#include "velmor-core/src/cro/cro_loader.hpp"
#include "velmor-core/testing/cro/cro_test_fixture.hpp"

namespace velmor::core::cro {
namespace {

using velmor::testing::cro_image;
using velmor::testing::cro_tag;
using velmor::testing::CroBatch;
using velmor::testing::CroImage;
using velmor::testing::CroSpec;

// Each test address has at least 0x20000 bytes to itself, so several modules can be loaded at once
// without overlapping. The padded 0x6000-byte images fit well within that.
constexpr std::uint32_t STATIC = 0x00100000;
constexpr std::uint32_t M1 = 0x00140000;
constexpr std::uint32_t M2 = 0x00160000;
constexpr std::uint32_t M3 = 0x00180000;
constexpr std::uint32_t M4 = 0x001A0000;
// Offset of the last of the 16 code words, 64 - 4 = 0x3C. Tests patch lower words, so an import's
// target never overlaps the handler.
constexpr std::uint32_t HANDLER_WORD = 0x3C;

// A module whose code segment has 16 words; its handler is the last one.
CroSpec module(std::string name) {
  // The code starts as zeros, so a word holding the handler's address was put there by the loader.
  // The second segment gives anonymous imports something other than code to refer to.
  return {.name = std::move(name),
          .segments = {{.kind = 0, .bytes = velmor::testing::CroBytes(64, 0)},
                       {.kind = 1, .bytes = velmor::testing::CroBytes(32, 0)}},
          .handler_tag = cro_tag(0, HANDLER_WORD)};
}

// A batch patching the code word at offset with the symbol's address.
CroBatch patch(std::uint32_t offset) {
  // Type 2 with addend 0 stores the symbol's address unchanged, so tests can compare the patched
  // word directly with an export or the handler.
  return {{{cro_tag(0, offset), 2, 0}}};
}

class CroLink : public CroMemory {
 protected:
  // The code segment's address of the module loaded at base.
  std::uint32_t code(std::uint32_t base) { return cro_read_segment(memory, base, 0)->offset; }
  // Goes through the guest segment table, so it is only meaningful while the module is loaded;
  // unloading makes that entry relative again.
  std::uint32_t handler(std::uint32_t base) { return code(base) + HANDLER_WORD; }

  // The loader expects absolute segment entries in the static module, hence static_base. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void init_static(CroSpec spec = module("static")) {
    spec.static_base = STATIC;
    const CroImage image = cro_image(spec);
    const std::uint32_t size = place(STATIC, image);
    ASSERT_TRUE(CroLoader::init_static_module(state, memory, STATIC, size));
  }
  void load_ok(std::uint32_t base, const CroSpec& spec, bool auto_link = true) {
    ASSERT_TRUE(load(base, cro_image(spec), auto_link)) << spec.name;
  }
  // The resolved flag is byte 6 of the first entry in the import's batch. Table entries are 8
  // bytes with the batch pointer at +4, so import 1 is reached through the word at table + 12.
  std::uint8_t resolved(std::uint32_t base, std::uint32_t named_import) {
    return memory.read_u8(word(word(base + NAMED_IMPORTS) + 8 * named_import + 4) + 6);
  }
};

// A module's own exports take part in resolving its imports. What is still missing points at the
// module's handler, keeps flag 0 and has its name remembered.
TEST_F(CroLink, OwnExportsServeOwnImportsAndTheRestPointAtTheHandler) {
  CroSpec spec = module("self");
  spec.named_exports = {{"f", cro_tag(0, 4)}};
  spec.named_imports = {{"f", patch(0)}, {"missing", patch(8)}};
  load_ok(M1, spec);
  EXPECT_EQ(word(code(M1)), code(M1) + 4);
  EXPECT_EQ(word(code(M1) + 8), handler(M1));
  EXPECT_EQ(resolved(M1, 0), 1);
  EXPECT_EQ(resolved(M1, 1), 0);
  EXPECT_EQ(state.unresolved, (std::vector<std::string>{"missing"}));
  ASSERT_EQ(state.modules.size(), 1u);
  EXPECT_EQ(state.modules[0].name, "self");
  EXPECT_EQ(state.modules[0].named_exports.at("f"), code(M1) + 4);
}

// Without auto link a module still serves those loaded before it, but later ones don't find its
// exports. M1 is therefore bound when M2 arrives, while M3 stays on its handler. Both "g" entries
// remain because the list keeps duplicates and binding does not remove a name.
TEST_F(CroLink, ModuleWithoutAutoLinkServesOnlyEarlierModules) {
  CroSpec early = module("early");
  early.named_imports = {{"g", patch(0)}};
  CroSpec exporter = module("exporter");
  exporter.named_exports = {{"g", cro_tag(0, 4)}};
  CroSpec late = module("late");
  late.named_imports = {{"g", patch(0)}};
  load_ok(M1, early);
  load_ok(M2, exporter, false);
  load_ok(M3, late);
  EXPECT_EQ(word(code(M1)), code(M2) + 4);  // bound when the exporter arrived
  EXPECT_EQ(word(code(M3)), handler(M3));
  EXPECT_EQ(state.unresolved, (std::vector<std::string>{"g", "g"}));  // never shrinks
}

// Across modules the earliest loaded exporter wins, unlike duplicates inside one module. A later
// exporter neither replaces an existing binding in M1 nor gets chosen for M4.
TEST_F(CroLink, FirstExporterWinsAndBoundImportsStay) {
  CroSpec importer = module("importer");
  importer.named_imports = {{"f", patch(0)}};
  CroSpec first = module("first");
  first.named_exports = {{"f", cro_tag(0, 4)}};
  CroSpec second = module("second");
  second.named_exports = {{"f", cro_tag(0, 8)}};
  load_ok(M1, importer);
  load_ok(M2, first);
  load_ok(M3, second);
  CroSpec after = module("after");
  after.named_imports = {{"f", patch(0)}};
  load_ok(M4, after);
  EXPECT_EQ(word(code(M1)), code(M2) + 4);
  EXPECT_EQ(word(code(M4)), code(M2) + 4);
}

// These imports name a module and then an export index or a segment tag. When "lib" arrives each
// is checked on its own: index 0 and tag (1, 8) bind, while index 5 of one export and segment 9 of
// two leave their words on the handler.
TEST_F(CroLink, ModuleImportsBindWhenTheExporterLoadsLater) {
  CroSpec importer = module("importer");
  importer.import_modules = {
      {.name = "lib",
       .indexed = {{0, patch(0)}, {5, patch(4)}},
       .anonymous = {{cro_tag(1, 8), patch(8)}, {cro_tag(9, 0), patch(12)}}}};
  CroSpec lib = module("lib");
  lib.indexed_exports = {cro_tag(0, 0x10)};
  load_ok(M1, importer);
  EXPECT_EQ(word(code(M1)), handler(M1));
  load_ok(M2, lib);
  const std::uint32_t lib_rodata = cro_read_segment(memory, M2, 1)->offset;
  EXPECT_EQ(word(code(M1)), code(M2) + 0x10);
  EXPECT_EQ(word(code(M1) + 4), handler(M1));  // index out of range
  EXPECT_EQ(word(code(M1) + 8), lib_rodata + 8);
  EXPECT_EQ(word(code(M1) + 12), handler(M1));  // segment out of range
  EXPECT_TRUE(state.unresolved.empty());        // module imports are not remembered
}

TEST_F(CroLink, UnloadRepointsAutoLinkedImportersOnly) {
  CroSpec plain = module("plain");
  plain.named_imports = {{"f", patch(0)}};
  plain.import_modules = {{.name = "lib", .indexed = {{0, patch(4)}}}};
  CroSpec linked = module("linked");
  linked.named_imports = {{"f", patch(0)}};
  linked.import_modules = {{.name = "lib", .indexed = {{0, patch(4)}}}};
  CroSpec lib = module("lib");
  lib.named_exports = {{"f", cro_tag(0, 8)}};
  lib.indexed_exports = {cro_tag(0, 0x10)};
  load_ok(M1, plain, false);
  load_ok(M2, lib);
  load_ok(M3, linked);
  // Both addresses are taken before the unload, since code(M2) would give a relative offset
  // afterwards.
  const std::uint32_t f = code(M2) + 8;
  const std::uint32_t indexed = code(M2) + 0x10;
  EXPECT_EQ(word(code(M1)), f);
  EXPECT_EQ(word(code(M3)), f);
  EXPECT_EQ(word(code(M3) + 4), indexed);
  CroLoader::unload(state, memory, M2);
  // The module loaded without auto link is not visited on unload, so its words still hold
  // addresses inside the removed module.
  EXPECT_EQ(word(code(M1)), f);
  EXPECT_EQ(word(code(M1) + 4), indexed);
  EXPECT_EQ(word(code(M3)), handler(M3));
  EXPECT_EQ(word(code(M3) + 4), handler(M3));
  // The flag is cleared together with the repointing. Since bound imports are left alone when
  // another exporter loads, the import has to count as unresolved for the reload below to bind it.
  EXPECT_EQ(resolved(M3, 0), 0);
  ASSERT_EQ(state.modules.size(), 2u);
  // Removal keeps the load order of the others, which matters because that order decides which
  // exporter wins.
  EXPECT_EQ(state.modules[1].name, "linked");
  // Loading it again binds the importer anew.
  load_ok(M2, lib);
  EXPECT_EQ(word(code(M3)), f);
}

// The static module holds the heads of two lists, auto-linked modules at 0x88 and the others at
// 0x8C, so it has to be initialised first. In other modules the same words are next and previous.
// The head's previous is the tail, which lets an append find the end without a walk, and the
// tail's next is 0.
TEST_F(CroLink, GuestListsAppendAtTheTailAndSpliceOnUnload) {
  init_static();
  load_ok(M1, module("a"));
  load_ok(M2, module("b"));
  load_ok(M3, module("c"));
  load_ok(M4, module("other"), false);
  auto next = [&](std::uint32_t m) { return word(m + 0x88); };
  auto prev = [&](std::uint32_t m) { return word(m + 0x8C); };
  EXPECT_EQ(next(STATIC), M1);
  EXPECT_EQ(prev(STATIC), M4);
  // For a, b, c the nexts are M2, M3, 0 and the previous links M3, M1, M2. M4 is in the other list
  // and appears in none of them.
  EXPECT_EQ((std::array{next(M1), next(M2), next(M3), prev(M1), prev(M2), prev(M3)}),
            (std::array{M2, M3, 0u, M3, M1, M2}));
  EXPECT_EQ(next(M4), 0u);
  EXPECT_EQ(prev(M4), M4);  // a list of one

  CroLoader::unload(state, memory, M2);  // the middle
  EXPECT_EQ((std::array{next(M1), prev(M3)}), (std::array{M3, M1}));
  CroLoader::unload(state, memory, M3);  // the tail
  // Removing the tail must also update the head's previous. M1 is now alone and points at itself;
  // a stale M3 there would send the next append to an unloaded module.
  EXPECT_EQ((std::array{next(M1), prev(M1)}), (std::array{0u, M1}));
  load_ok(M2, module("b"));
  CroLoader::unload(state, memory, M1);  // the head, with a next
  // Removing the head moves the static module's pointer to M2 and hands the tail link over. M2 is
  // the tail itself, so it gets its own address.
  EXPECT_EQ((std::array{next(STATIC), prev(M2)}), (std::array{M2, M2}));
  CroLoader::unload(state, memory, M2);  // the only one
  CroLoader::unload(state, memory, M4);
  EXPECT_EQ((std::array{next(STATIC), prev(STATIC)}), (std::array{0u, 0u}));
  // Unloading also clears the module's own links, so its image keeps no pointers into the lists.
  EXPECT_EQ((std::array{next(M4), prev(M4)}), (std::array{0u, 0u}));
}

// The static module is treated as an earlier module: its import starts on its own handler and is
// bound by an exporter even without auto link.
TEST_F(CroLink, StaticModuleImportsBindWhenAnExporterLoads) {
  CroSpec crs = module("static");
  crs.named_imports = {{"f", patch(0)}};
  init_static(crs);
  EXPECT_EQ(word(code(STATIC)), handler(STATIC));
  CroSpec lib = module("lib");
  lib.named_exports = {{"f", cro_tag(0, 4)}};
  load_ok(M1, lib, false);
  EXPECT_EQ(word(code(STATIC)), code(M1) + 4);
}

// Indices 0 to 4096 are applied, which makes 4097 entries, and index 4097 is not. Only the two
// entries around that limit have type 2, so they show where the walk stops. The import still
// counts as resolved although its batch was cut off.
TEST_F(CroLink, BatchWithoutEndMarkerStopsAfter4097Entries) {
  CroSpec spec = module("long");
  spec.named_exports = {{"f", cro_tag(0, 0x20)}};
  CroBatch batch{.terminated = false};
  batch.entries.assign(4098, {cro_tag(0, 0), 0, 0});
  batch.entries[4096] = {cro_tag(0, 4), 2, 0};
  batch.entries[4097] = {cro_tag(0, 8), 2, 0};
  spec.named_imports = {{"f", batch}};
  mark_log();
  load_ok(M1, spec);
  EXPECT_EQ(word(code(M1) + 4), code(M1) + 0x20);
  // The word was zero in the image, so an earlier step pointed this entry at the handler. That
  // step is not bound by the batch limit; only the binding is.
  EXPECT_EQ(word(code(M1) + 8), handler(M1));
  EXPECT_EQ(resolved(M1, 0), 1);
  // The spec is built again just to learn the batch's offset, which the log reports as a guest
  // address.
  EXPECT_EQ(logged(fmt::format("CRO relocation batch at 0x{:08X} has no end marker",
                               M1 + cro_image(spec).batches[0])),
            1);
}

// Of the 70 missing names s0 to s63 are kept and s64 to s69 are not recorded. Binding s0 later
// does not free its place.
TEST_F(CroLink, UnresolvedKeepsAtMost64Names) {
  CroSpec spec = module("many");
  for (int i = 0; i < 70; ++i)
    spec.named_imports.push_back({.name = fmt::format("s{}", i), .batch = patch(0)});
  load_ok(M1, spec);
  ASSERT_EQ(state.unresolved.size(), 64u);
  EXPECT_EQ(state.unresolved.back(), "s63");
  CroSpec lib = module("lib");
  lib.named_exports = {{"s0", cro_tag(0, 4)}};
  load_ok(M2, lib);
  EXPECT_EQ(resolved(M1, 0), 1);
  EXPECT_EQ(state.unresolved.size(), 64u);
}

// The fixed size is the end of what must stay, rounded up to 0x1000: 0x4800 gives 0x5000 at level
// 1, and 0x3000 stays 0x3000 at level 2. Levels 0 and 4 trim nothing and report 0.
TEST_F(CroLink, FixLevelsTrimTheTablesFromTheirThreshold) {
  struct Case {
    std::uint32_t level;
    std::uint32_t fixed;
    // First header field that is trimmed, or 0 if none is. Level 1 starts right after slot 11 at
    // 0x120, level 2 after slot 5 at 0xF0 and level 3 after the segment table at 0xD0.
    std::uint32_t threshold;
  };
  // Slot 5 (0xE8) ends at 0x3000 and slot 11 (0x118) at 0x4800; the code ends below 0x1000.
  for (const Case c : {Case{0, 0, 0}, Case{1, 0x5000, 0x120}, Case{2, 0x3000, 0xF0},
                       Case{3, 0x1000, 0xD0}, Case{4, 0, 0}}) {
    CroSpec spec = module("fixed");
    spec.named_imports = {{"f", patch(0)}};
    // Makes the image reach past 0x4800, so both tables set below lie inside the module.
    spec.pad_to = 0x6000;
    CroImage image = cro_image(spec);
    velmor::testing::ByteWriter w;
    w.bytes() = image.bytes;
    // 0x100 entries of 8 bytes from 0x2800 end at 0x3000. Slot 11 below counts single bytes, so
    // 0x4000 + 0x800 ends at 0x4800.
    w.u32(0xE8, 0x2800);
    w.u32(0xEC, 0x100);
    w.u32(0x118, 0x4000);
    w.u32(0x11C, 0x800);
    image.bytes = w.take();
    // Every level loads at the same address, so the module of the previous round has to be
    // forgotten first.
    state = {};
    const auto fixed = load(M1, image, true, c.level);
    ASSERT_TRUE(fixed) << c.level;
    EXPECT_EQ(*fixed, c.fixed) << c.level;
    // The header stores the size itself, without the base.
    EXPECT_EQ(word(M1 + 0x98), c.fixed) << c.level;
    if (c.threshold == 0) {
      EXPECT_EQ(word(M1 + 0x124), 0u);  // slot 12 had no table
      EXPECT_EQ(word(M1 + 0x11C), 0x800u);
      EXPECT_EQ(word(M1 + 0x104), 1u);
      continue;
    }
    for (std::uint32_t o = 0xC0; o <= 0x130; o += 8) {
      if (o < c.threshold) continue;
      // A trimmed table is left empty at the new end of the module, not set to zero, so its offset
      // still points within or just at the kept range.
      EXPECT_EQ(word(M1 + o), M1 + c.fixed) << c.level << " " << o;
      EXPECT_EQ(word(M1 + o + 4), 0u) << c.level << " " << o;
    }
    EXPECT_NE(word(M1 + 0xCC), 0u);  // the segment table stays
  }
}

// Unloading has to undo the rebasing, the segment placement and the list links, because the
// compared range starts at the header and covers them byte for byte.
TEST_F(CroLink, UnloadMakesOffsetsRelativeAgain) {
  CroSpec spec = module("round");
  spec.segments.push_back({.kind = 3, .size = 0x40});
  spec.named_exports = {{"f", cro_tag(0, 4)}};
  spec.named_imports = {{"g", patch(0)}};
  spec.import_modules = {{.name = "lib", .indexed = {{0, patch(4)}}, .anonymous = {{0, patch(8)}}}};
  const CroImage image = cro_image(spec);
  ASSERT_TRUE(load(M1, image));
  CroLoader::unload(state, memory, M1);
  EXPECT_TRUE(state.modules.empty());
  // Everything up to the external relocations (whose targets were patched) is as written.
  const std::uint32_t relocations = base::load_le<std::uint32_t>(&image.bytes[0xF8]);
  velmor::testing::CroBytes after(relocations);
  memory.read_bytes(M1, after);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), image.bytes.begin()));
  // The named import table is checked separately through its batch field, which must be an offset
  // again. Its position comes from the host copy of the image, which the loader never changed.
  const std::uint32_t imports = base::load_le<std::uint32_t>(&image.bytes[0x100]);
  EXPECT_EQ(word(M1 + imports + 4), image.batches[0]);
}

}  // namespace
}  // namespace velmor::core::cro
