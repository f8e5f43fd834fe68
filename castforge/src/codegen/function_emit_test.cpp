// Whole generated functions as text: the prologue in the executable and in a module, the block
// charges, the fall-through dispatch after a gap, a Thumb function's switch, the restore block;
// and the span accesses.
#include "castforge/src/codegen/function_emit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace castforge::codegen {
namespace {

// Builds small functions by hand, runs them through the emitter and compares the C text, whole or
// by fragments. ARM words become image bytes lowest byte first, so 0xE3A00001 is stored as 01 00
// A0 E3, and a shared helper then emits them with an empty table of call names. The tests of
// calls, jumps and span accesses skip that helper and call the shared writers directly. Expected
// strings are exact down to spaces and newlines, so a change to the generated text has to be made
// here too.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t w : list) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// The start is taken from the first instruction, so the list must not be empty and its lowest
// address must be the entry. With no call names, a call out of the function goes through
// kestle_call.
std::string emitted(const std::vector<std::uint8_t>& code, std::uint32_t base,
                    const discover::DiscoveredFunction& function, std::string_view prefix,
                    bool in_module, std::uint32_t index,
                    std::vector<std::uint32_t>* noted = nullptr) {
  const CallNames names;
  std::vector<std::uint32_t> interpreted;
  FunctionEmitContext ctx{function.blocks, names, prefix, interpreted, in_module, true};
  std::string out;
  emit_function(out, code, base, ctx, function.instructions.front(), function, index);
  // The emitter adds to this list through the context, so it is copied only after emit_function
  // has run.
  if (noted != nullptr) *noted = interpreted;
  return out;
}

// What follows the last case: a target that matches no block is put back into r15 and handed to
// kestle_call, and then the function returns.
const std::string PROLOGUE_TAIL =
    "    }\n"
    "    ctx->r[15] = target;\n"
    "    CALL(kestle_call);\n"
    "    RETURN();\n";

TEST(FunctionEmit, AOneBlockFunctionHasTheWholeShape) {
  // The fields used here are the instruction addresses, the block starts and the Thumb flag.
  discover::DiscoveredFunction f{{0x00100000, 0x00100004}, {0x00100000}, 0, 0};
  // Both instructions share one block, hence a single label and one charge of 2 ahead of them.
  const std::string expected =
      "void f_00100000(Context *ctx) {\n"
      "    uint32_t target = ctx->r[15], resume = 0;\n"
      "    if (LIKELY(target == kestle_starts[0])) goto L_00100000;\n"
      "    STALE_CHECK(kestle_stale[0])\n"
      "dispatch:\n"
      "    if (!ctx->thumb) switch (target) {\n"
      "    case 0x00100000u: goto L_00100000;\n" +
      PROLOGUE_TAIL +
      "L_00100000:\n"
      "    BLOCK(0x00100000u, 2);\n"
      "    /* 00100000 E3A00001 */\n"
      "    {\n"
      "    uint32_t b = 0x00000001u;\n"
      "    uint32_t r = b;\n"
      "    ctx->r[0] = r;\n"
      "    }\n"
      "    /* 00100004 E12FFF1E */\n"
      "    RETURN_TO_A(ctx->r[14]);\n"
      "    OUT_OF_BUDGET();\n"
      "}\n" +
      std::string(restore_block()) + "\n";
  EXPECT_EQ(emitted(words({0xE3A00001, 0xE12FFF1E}), 0x00100000, f, "", false, 0), expected);
  // The comparison above takes its ending from restore_block itself and would pass whatever that
  // held, so the length is pinned separately.
  EXPECT_EQ(restore_block().size(), 316u);
}

TEST(FunctionEmit, ModuleFunctionComparesWithItsBaseAndSlot) {
  // Module 1's function 3 at offset 0xA3C: a lone BX lr.
  std::vector<std::uint8_t> code(0xA3C, 0);
  const auto bx = words({0xE12FFF1E});
  code.insert(code.end(), bx.begin(), bx.end());
  // Module code is emitted from base 0, so addresses are offsets: labels and comments keep 0xA3C,
  // while the run-time base is added for the charge and the start comparison and subtracted before
  // the switch.
  discover::DiscoveredFunction f{{0xA3C}, {0xA3C}, 0, 0};
  const std::string expected =
      "void m001_f_00000A3C(Context *ctx) {\n"
      "    const uint32_t module_base = m001_base;\n"
      "    uint32_t target = ctx->r[15], resume = 0;\n"
      "    if (LIKELY(target == (module_base + m001_kestle_starts[3]))) goto L_00000A3C;\n"
      "    STALE_CHECK(m001_kestle_stale[3])\n"
      "dispatch:\n"
      "    if (!ctx->thumb) switch (target - module_base) {\n"
      "    case 0x00000A3Cu: goto L_00000A3C;\n" +
      PROLOGUE_TAIL +
      "L_00000A3C:\n"
      "    BLOCK((module_base + 0xA3Cu), 1);\n"
      "    /* 00000A3C E12FFF1E */\n"
      "    RETURN_TO_A(ctx->r[14]);\n"
      "    OUT_OF_BUDGET();\n"
      "}\n";
  // Cutting to the expected length leaves the restore block out of the comparison.
  EXPECT_EQ(emitted(code, 0, f, "m001_", true, 3).substr(0, expected.size()), expected);
}

TEST(FunctionEmit, BlocksGapsAndTheEndOfTheList) {
  // 0x00: cmp; 0x04: bne 0x10 (a block start directly after: counted 1); 0x08: mov, then a gap
  // to 0x10; 0x10: mov, the end of the list: both dispatch to the next address.
  discover::DiscoveredFunction f{{0x00, 0x04, 0x08, 0x10}, {0x00, 0x04, 0x08, 0x10}, 0, 0};
  // The branch word holds offset 1, so it goes to 0x04 + 8 + 1 * 4 = 0x10. The zero word at 0x0C
  // only fills the gap and is not in the instruction list.
  const auto code = words({0xE3500000, 0x1A000001, 0xE3A00001, 0, 0xE3A00002});
  const std::string out = emitted(code, 0, f, "", false, 7);
  EXPECT_NE(out.find("    BLOCK(0x00000000u, 1);\n"), std::string::npos);
  // The taken branch is a goto within the function; the untaken path runs on into L_00000008
  // without a dispatch, because 0x08 is the next instruction in the list.
  EXPECT_NE(out.find("    BLOCK(0x00000004u, 1);\n"
                     "    /* 00000004 1A000001 */\n"
                     "    if (C_NE) {\n"
                     "    goto L_00000010;\n"
                     "    }\n"
                     "L_00000008:\n"),
            std::string::npos);
  // The address after 0x08 is 0x0C, which the function does not contain. Running on would wrongly
  // enter the block at 0x10, so the real address is dispatched instead.
  EXPECT_NE(
      out.find(
          "    ctx->r[0] = r;\n    }\n    target = 0x0000000Cu; goto dispatch;\nL_00000010:\n"),
      std::string::npos);
  // Past the last instruction the next address is 0x10 + 4 = 0x14.
  EXPECT_NE(out.find("    }\n    target = 0x00000014u; goto dispatch;\n    OUT_OF_BUDGET();\n"),
            std::string::npos);
  EXPECT_NE(out.find("kestle_starts[7]"), std::string::npos);
}

TEST(FunctionEmit, ThumbFunctionSwitchesOnThumbStateAndCountsABlPairOnce) {
  // 0x00: movs r0, #1; 0x02: bl (a pair) to 0x06; 0x06: bx lr.
  const std::vector<std::uint8_t> code = {0x01, 0x20, 0x00, 0xF0, 0x00, 0xF8, 0x70, 0x47};
  // The bl pair is one entry at 0x02, so 0x04 is not listed. There is no block at 0x06, although
  // the bl goes there.
  discover::DiscoveredFunction f{{0x00100000, 0x00100002, 0x00100006}, {0x00100000}, 1, 0};
  std::vector<std::uint32_t> interpreted;
  const std::string out = emitted(code, 0x00100000, f, "", false, 0, &interpreted);
  EXPECT_EQ(out.rfind("void t_00100000(Context *ctx) {\n", 0), 0u);
  EXPECT_NE(out.find("    if (ctx->thumb) switch (target) {\n"), std::string::npos);
  // The charge counts list entries: movs, the pair and bx make 3, where halfwords would make 4.
  EXPECT_NE(out.find("    BLOCK(0x00100000u, 3);\n    /* 00100000 2001 */\n"), std::string::npos);
  // The pair's offset is 0, so its target is 0x02 + 4 = 0x06, equal to the return address. It is
  // still written as a call, with bit 0 of r14 set for the return to Thumb.
  EXPECT_NE(out.find("    /* 00100002 F000 */\n"
                     "    ctx->r[14] = 0x00100006u | 1; ctx->r[15] = 0x00100006u;\n"
                     "    CALL(kestle_call);\n    RETURNED_T(0x00100006u);\n"
                     "    /* 00100006 4770 */\n"),
            std::string::npos);
  // Nothing here was left to the interpreter.
  EXPECT_EQ(interpreted, std::vector<std::uint32_t>{});
}

// The list names an address with no bytes behind it; the emitter must not read past the end of the
// span.
TEST(FunctionEmit, WordsOutsideTheImageReadAsZero) {
  discover::DiscoveredFunction f{{0x00100000}, {0x00100000}, 0, 0};
  const std::string out = emitted({}, 0x00100000, f, "", false, 0);
  EXPECT_NE(out.find("    /* 00100000 00000000 */\n"), std::string::npos);
}

TEST(FunctionEmit, CallsAndDispatchesByTheCallNames) {
  const std::set<std::uint32_t> blocks = {0x00100000, 0x00100010};
  // Bit 0 of a key is the instruction set: 0x00100041 stands for Thumb code at 0x00100040,
  // 0x00100080 for ARM code.
  const CallNames names = {{0x00100041, "t_00100040"}, {0x00100080, "f_00100080"}};
  std::vector<std::uint32_t> interpreted;
  FunctionEmitContext ctx{blocks, names, "", interpreted, false};
  struct Case {
    bool call;
    std::uint32_t from;
    std::uint32_t target;
    bool thumb;
    const char* text;
  };
  // Return address 0x00100005 means a Thumb caller that resumes at 0x00100004. Its call to ARM
  // code clears thumb first. The ARM call to 0x00100040 finds only the Thumb key 0x00100041, so it
  // goes through kestle_call. A jump becomes a goto for a block, a tail call for a named function
  // and a dispatch otherwise.
  const Case cases[] = {
      {true, 0x00100005, 0x00100040, true,
       "    ctx->r[14] = 0x00100004u | 1; ctx->r[15] = 0x00100040u;\n"
       "    CALL(t_00100040);\n"
       "    RETURNED_T(0x00100004u);\n"},
      {true, 0x00100005, 0x00100080, false,
       "    ctx->r[14] = 0x00100004u | 1; ctx->r[15] = 0x00100080u;\n"
       "    ctx->thumb = 0;\n"
       "    CALL(f_00100080);\n"
       "    RETURNED_T(0x00100004u);\n"},
      {true, 0x00100004, 0x00100040, false,
       "    ctx->r[14] = 0x00100004u; ctx->r[15] = 0x00100040u;\n"
       "    CALL(kestle_call);\n"
       "    RETURNED(0x00100004u);\n"},
      {false, 0, 0x00100010, false, "    goto L_00100010;\n"},
      {false, 0, 0x00100040, true, "    ctx->r[15] = 0x00100040u; CALL(t_00100040); RETURN();\n"},
      {false, 0, 0x00100040, false, "    target = 0x00100040u; goto dispatch;\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool continues = c.call ? emit_call(out, ctx, c.from, c.target, c.thumb)
                                  : emit_dispatch(out, ctx, c.target, c.thumb);
    EXPECT_EQ(out, c.text);
    // The result tells the translator whether code after this point can be reached: yes after a
    // call, no after a jump.
    EXPECT_EQ(continues, c.call);
  }
}

TEST(FunctionEmit, SpanAccessesHaveAFastPathAndAWordByWordFallback) {
  const std::vector<std::string> two = {"ctx->r[4]", "ctx->r[5]"};
  const std::vector<std::string> one = {"ctx->r[4]"};
  std::string load;
  emit_span_access(load, true, two);
  // Two words ask for one span of 8 bytes. If that comes back null, each word is read through
  // mem_read32 at its own address, in the same order.
  EXPECT_EQ(load,
            "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
            "    if (LIKELY(span)) {\n"
            "    ctx->r[4] = load32(span + 0);\n"
            "    ctx->r[5] = load32(span + 4);\n"
            "    } else {\n"
            "    ctx->r[4] = mem_read32(ctx, p + 0u);\n"
            "    ctx->r[5] = mem_read32(ctx, p + 4u);\n"
            "    } }\n");
  std::string store;
  emit_span_access(store, false, two);
  EXPECT_EQ(store,
            "    { uint8_t *span = mem_write_span(ctx, p, 8u);\n"
            "    if (LIKELY(span)) {\n"
            "    store32(span + 0, ctx->r[4]);\n"
            "    store32(span + 4, ctx->r[5]);\n"
            "    } else {\n"
            "    mem_write32(ctx, p + 0u, ctx->r[4]);\n"
            "    mem_write32(ctx, p + 4u, ctx->r[5]);\n"
            "    } }\n");
  // One register gets a plain access without a span. Both calls append to the same string, so the
  // writer must keep what is already there.
  std::string single;
  emit_span_access(single, true, one);
  emit_span_access(single, false, one);
  EXPECT_EQ(single, "    ctx->r[4] = mem_read32(ctx, p);\n    mem_write32(ctx, p, ctx->r[4]);\n");
}

}  // namespace
}  // namespace castforge::codegen
